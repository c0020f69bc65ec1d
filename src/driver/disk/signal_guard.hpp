#pragma once

namespace qormml {

// Holds back every signal that can be held back (on Windows, the console's
// Ctrl-C and close events) while it lives, so that a file made meanwhile is
// always put in place or removed before the process can be stopped. What
// arrived meanwhile takes effect when the guard goes. One guard at a time:
// a second made while one lives stops the program (an assert).
class SignalGuard {
public:
    SignalGuard() noexcept;
    ~SignalGuard();
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;
};

} // namespace qormml
