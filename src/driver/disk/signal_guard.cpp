// The guard for every platform: each holds signals back its own way
// (signal_guard_*.cpp), from one saved state, so a guard may not be made
// while another lives.

#include "driver/disk/signal_guard.hpp"

#include "driver/disk/platform.hpp"

#include <cassert>

namespace qormml {

namespace {

bool guarding = false;

} // namespace

SignalGuard::SignalGuard() noexcept
{
    assert(!guarding && "signal guards never nest: one saved state serves");
    guarding = true;
    platform::hold_signals();
}

SignalGuard::~SignalGuard()
{
    platform::let_signals_come();
    guarding = false;
}

} // namespace qormml
