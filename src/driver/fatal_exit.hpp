#pragma once

namespace qormml {

// The one way out on failure. The caller has printed its message; this
// writes out what the console still holds, puts the abnormal-termination line
// on the standard error and ends the process with status 3.
//
// The program defines it in fatal_exit.cpp; the tests and the fuzz target
// link a definition of their own that returns control to them.
[[noreturn]] void fatal_exit();

} // namespace qormml
