#include "driver/disk/signal_guard.hpp"

#include <csignal>

namespace qormml {

namespace {

sigset_t held_before;

} // namespace

// The guards never nest, so one saved mask serves.
SignalGuard::SignalGuard() noexcept
{
    sigset_t every;
    sigfillset(&every); // SIGKILL and SIGSTOP stay out: the system allows no other way
    sigprocmask(SIG_BLOCK, &every, &held_before);
}

SignalGuard::~SignalGuard()
{
    sigprocmask(SIG_SETMASK, &held_before, nullptr);
}

} // namespace qormml
