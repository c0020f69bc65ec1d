#include "support/other_users.hpp"

#include <gtest/gtest.h>

#include <grp.h>

namespace qormml::harness {

void as_unprivileged_user()
{
    if (running_as_root() && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
        _exit(126);
    }
}

ProgramRun run_unprivileged(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                            const ChildSetup& setup)
{
    std::vector<std::string> command{binary_for_any_user()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_command(dir, command, [&] {
        if (setup) {
            setup();
        }
        as_unprivileged_user();
    });
}

void as_another_user(const std::function<void()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        as_unprivileged_user();
        body();
        _exit(0);
    }
    ASSERT_EQ(wait_for(child), 0);
}

} // namespace qormml::harness
