#pragma once

// Another user of the machine, for the cases that need one: root may write
// any file, so permission cases run as "nobody" there, and an attacker in a
// shared folder is "nobody" too.

#include "support/run_program.hpp"

#include <functional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace qormml::harness {

inline constexpr uid_t nobody = 65534;

inline bool running_as_root()
{
    return geteuid() == 0;
}

// In a child process: becomes "nobody" where it runs as root (ending with
// status 126 where it cannot), and stays who it is otherwise.
void as_unprivileged_user();

// Runs qormml as that user, from a copy of it that the user can reach, in a
// folder that user can enter.
ProgramRun run_unprivileged(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                            const ChildSetup& setup = {});

// Runs `body` in a child process as "nobody": for what another user of a
// shared folder does.
void as_another_user(const std::function<void()>& body);

} // namespace qormml::harness
