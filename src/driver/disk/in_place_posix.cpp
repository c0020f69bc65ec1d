// Writing the earlier file in place, on Linux and other POSIX systems: the
// calls in_place.cpp writes it with.

#include "driver/disk/handle_posix.hpp"
#include "driver/disk/platform.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qormml {

int platform::check_size_limit(std::uint64_t size)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
        return EFBIG;
    }
    return 0;
}

int platform::file_size(const Handle& file, std::uint64_t& size)
{
    struct stat status {};
    if (fstat(fd(file), &status) != 0) {
        return errno;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

// The room the file already has is its own: reserved again all the same,
// for a file with holes.
int platform::reserve(const Handle& file, std::uint64_t old_size, std::uint64_t size)
{
    if (size == 0 || fallocate(fd(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) {
        return 0;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return errno;
    }
    return size <= old_size ? 0 : EOPNOTSUPP;
}

int platform::set_size(const Handle& file, std::uint64_t size)
{
    return ftruncate(fd(file), static_cast<off_t>(size)) != 0 ? errno : 0;
}

} // namespace qormml
