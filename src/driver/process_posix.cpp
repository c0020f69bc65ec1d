#include "driver/process.hpp"

#include "driver/stages.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qormml {

namespace {

// Something at a closed descriptor 0 to 2 that no file of the run can then
// take: the null device, or, where it cannot be opened (a bare chroot or
// container), a handle of the root folder that reads and writes nothing,
// so that writes to it fail as on a closed descriptor.
bool fill_closed(int descriptor)
{
    int stand_in = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (stand_in < 0) {
        stand_in = open("/", O_PATH);
    }
    if (stand_in < 0) {
        return false;
    }
    if (stand_in != descriptor) {
        const bool moved = dup2(stand_in, descriptor) == descriptor;
        close(stand_in);
        return moved;
    }
    return true;
}

} // namespace

void prepare_process()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF && !fill_closed(descriptor)) {
            fatal_exit(); // refused before anything is made: the MML file could become the console
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace qormml
