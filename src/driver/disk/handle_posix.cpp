#include "driver/disk/handle.hpp"

#include "driver/disk/handle_posix.hpp"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace qormml {

int Handle::close() noexcept
{
    if (!is_open()) {
        return 0;
    }
    const int descriptor = fd(*this);
    value_ = none;
    // Closed even where close() fails, EINTR included: trying again could
    // close a descriptor opened meanwhile.
    return ::close(descriptor) != 0 ? errno : 0;
}

int platform::write_some_at(const Handle& file, std::string_view bytes, std::int64_t offset, std::size_t& written)
{
    written = 0;
    const ssize_t count = offset == where_it_writes
                              ? write(fd(file), bytes.data(), bytes.size())
                              : pwrite(fd(file), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (count < 0) {
        return errno;
    }
    written = static_cast<std::size_t>(count);
    return 0;
}

int read_from_start(const Handle& file, std::uint8_t* bytes, std::size_t size, std::size_t& read)
{
    read = 0;
    const ssize_t got = pread(fd(file), bytes, size, 0);
    if (got < 0) {
        return errno;
    }
    read = static_cast<std::size_t>(got);
    return 0;
}

} // namespace qormml
