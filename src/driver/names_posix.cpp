#include "driver/names.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qormml {

std::FILE* open_to_read(const std::string& name)
{
    // Opened without waiting for a writer, then read as any file: a FIFO
    // that no one writes reads as empty at once, where a plain open would
    // wait for a writer for ever; one being written is read to its end.
    int file = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0 && errno == EWOULDBLOCK) {
        // Another holds a lease on it, as a file server does for its
        // clients: the open that waits waits for the lease to be let go of.
        file = open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (file < 0) {
        return nullptr;
    }
    const int flags = fcntl(file, F_GETFL);
    std::FILE* stream = flags >= 0 && fcntl(file, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(file, "rb") : nullptr;
    if (stream == nullptr) {
        const int error = errno;
        close(file);
        errno = error;
    }
    return stream;
}

// A POSIX name is bytes, in no encoding the program could know: shown as
// it was given.
std::string console_name(std::string_view name)
{
    return std::string(name);
}

} // namespace qormml
