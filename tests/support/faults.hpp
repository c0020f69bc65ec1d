#pragma once

// System calls made to fail, as a failing disk or an odd file system makes
// them fail, for the program a test runs: a seccomp filter, installed in the
// child just before it starts the program, answers the chosen calls with an
// error instead of making them. The program runs as it is, linked
// statically or not, and the filter goes with its process.

#include <cstdint>
#include <string>
#include <vector>

namespace qormml::harness {

struct Fault {
    long call;  // the system call's number: SYS_fchown and the like
    int error;  // the errno value it fails with
    // Where `argument` is 0 to 5, only calls with that argument at least
    // `at_least` fail (compared as unsigned 64-bit numbers): pwrite64 past
    // an offset, say. Every call fails otherwise.
    int argument = -1;
    std::uint64_t at_least = 0;
};

// Whether faults can be injected on this machine's architecture.
bool can_inject_faults();

// Whether the program is linked dynamically (an ELF file with an
// interpreter): its loader stops where a close fails, before the program
// starts, so that a failing close cannot be injected into it.
bool loads_shared_libraries(const std::string& program);

// In a child process, just before exec: from now on the calls fail as the
// faults say, for this process and every program it starts. Ends the child
// with status 125 where the filter cannot be installed.
void inject_faults(const std::vector<Fault>& faults);

} // namespace qormml::harness
