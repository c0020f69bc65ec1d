#include "driver/disk/in_place.hpp"

#include "driver/disk/handle_posix.hpp"
#include "driver/disk/signal_guard.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qormml {

namespace {

// The whole text's room, before the first byte of the earlier file changes,
// so that a full disk stops the run while the file is still as it was.
// Where the file system reserves no room (FUSE, some network file systems),
// what the file grows by is written as zeros first, and cut off again where
// that fails; `touched` says whether the file stayed longer all the same.
int reserve_room(const Handle& file, off_t old_size, off_t size, bool& touched)
{
    if (size == 0 || fallocate(fd(file), FALLOC_FL_KEEP_SIZE, 0, size) == 0) {
        return 0;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return errno;
    }
    if (size <= old_size) {
        return 0; // the room the file already has is its own
    }
    const std::string zeros(static_cast<std::size_t>(size - old_size), '\0');
    const int error = write_all_at(file, zeros, old_size);
    if (error != 0 && ftruncate(fd(file), old_size) != 0) {
        touched = true;
    }
    return error;
}

} // namespace

int write_in_place(Target& target, std::string_view text, bool& touched)
{
    touched = false;
    // Every signal waits while the file is part old, part new.
    const SignalGuard guard;
    if (const int error = check_still_the_old_file(target); error != 0) {
        return error; // a protected file saved over it meanwhile, or another file put in its place
    }
    const auto size = static_cast<off_t>(text.size());
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && text.size() > limit.rlim_cur) {
        return EFBIG;
    }
    struct stat old_status {};
    if (fstat(fd(target.old_file), &old_status) != 0) {
        return errno;
    }
    if (const int error = reserve_room(target.old_file, old_status.st_size, size, touched); error != 0) {
        return error;
    }
    touched = true;
    if (const int error = write_all_at(target.old_file, text, 0); error != 0) {
        return error;
    }
    if (ftruncate(fd(target.old_file), size) != 0) {
        return errno;
    }
    return target.old_file.close();
}

} // namespace qormml
