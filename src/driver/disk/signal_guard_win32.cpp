// Console events held back on Windows: the handler, which runs on a thread
// of its own, waits while a guard lives.

#include "driver/disk/platform.hpp"

#include <windows.h>

namespace qormml {

namespace {

CRITICAL_SECTION guarded;
bool handler_installed = false;

// Runs on a thread of its own when Ctrl-C is pressed or the console closed:
// it waits while a guard lives, then lets the default handler end the
// process.
BOOL WINAPI wait_for_guard(DWORD) noexcept
{
    EnterCriticalSection(&guarded);
    LeaveCriticalSection(&guarded);
    return FALSE;
}

} // namespace

void platform::hold_signals() noexcept
{
    if (!handler_installed) {
        InitializeCriticalSection(&guarded);
        SetConsoleCtrlHandler(wait_for_guard, TRUE);
        handler_installed = true;
    }
    EnterCriticalSection(&guarded);
}

void platform::let_signals_come() noexcept
{
    LeaveCriticalSection(&guarded);
}

} // namespace qormml
