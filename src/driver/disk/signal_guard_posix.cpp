// Signals held back on POSIX systems: blocked, each that arrives meanwhile
// kept pending by the system until the mask is put back.

#include "driver/disk/platform.hpp"

#include <csignal>

namespace qormml {

namespace {

sigset_t held_before;

} // namespace

void platform::hold_signals() noexcept
{
    sigset_t every;
    sigfillset(&every); // SIGKILL and SIGSTOP stay out: the system allows no other way
    sigprocmask(SIG_BLOCK, &every, &held_before);
}

void platform::let_signals_come() noexcept
{
    sigprocmask(SIG_SETMASK, &held_before, nullptr);
}

} // namespace qormml
