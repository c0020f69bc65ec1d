// Times two commands against each other: runs them alternately, N pairs,
// standard output to a file each, and reports the median wall time of each
// and the median of the per-pair ratios.
//   paired_runs N OUTPUT -- COMMAND_A ... -- COMMAND_B ...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double run_once(std::vector<char*>& command, const char* output)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0) {
            _exit(127);
        }
        execv(command[0], command.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0)) {
        std::fprintf(stderr, "%s failed\n", command[0]);
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::vector<char*>> commands;
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            commands.emplace_back();
        } else if (!commands.empty()) {
            commands.back().push_back(argv[i]);
        }
    }
    if (argc < 6 || commands.size() != 2 || commands[0].empty() || commands[1].empty()) {
        std::fputs("usage: paired_runs N OUTPUT -- COMMAND_A ... -- COMMAND_B ...\n", stderr);
        return 2;
    }
    for (auto& command : commands) {
        command.push_back(nullptr);
    }
    const int pairs = std::atoi(argv[1]);
    std::vector<double> a, b, ratio;
    for (int i = 0; i < pairs; ++i) {
        a.push_back(run_once(commands[0], argv[2]));
        b.push_back(run_once(commands[1], argv[2]));
        ratio.push_back(a.back() / b.back());
    }
    std::printf("median wall time: %.1f us (%s), %.1f us (%s); median ratio %.3f over %d pairs\n", median(a),
                commands[0][0], median(b), commands[1][0], median(ratio), pairs);
    return 0;
}
