#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qormml::harness {

namespace fs = std::filesystem;

std::vector<std::string> command_under_test()
{
    const char* given = std::getenv("QORMML_TEST_COMMAND");
    if (given == nullptr || *given == '\0') {
        return {QORMML_BINARY};
    }
    std::vector<std::string> words;
    std::istringstream in(given);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

bool testing_windows_build()
{
    const std::vector<std::string> command = command_under_test();
    return std::any_of(command.begin(), command.end(), [](const std::string& word) {
        return word.size() > 4 && word.compare(word.size() - 4, 4, ".exe") == 0;
    });
}

std::vector<std::string> windows_helper(const std::string& name)
{
    std::vector<std::string> command = command_under_test();
    for (std::string& word : command) {
        const fs::path program(word);
        if (program.extension() == ".exe") {
            word = (program.parent_path() / (name + ".exe")).string();
            return fs::exists(word) ? command : std::vector<std::string>{};
        }
    }
    return {};
}

std::string binary_for_any_user()
{
    static const std::string copy = [] {
        static TempDir folder;
        fs::permissions(folder.path(), fs::perms(0755));
        const fs::path binary = folder.path() / "qormml";
        fs::copy_file(command_under_test().front(), binary);
        fs::permissions(binary, fs::perms(0755));
        return binary.string();
    }();
    return copy;
}

namespace {

// Starts `command` in `dir`, its standard input the null device.
pid_t start(const fs::path& dir, std::vector<std::string> command, const ChildSetup& setup)
{
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        if (setup) {
            setup();
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
    }
    return child;
}

// Runs `command` in `dir` and captures its standard output and error.
ProgramRun run_captured(const fs::path& dir, std::vector<std::string> command, const ChildSetup& setup)
{
    const fs::path out_file = dir.parent_path() / (dir.filename().string() + ".stdout");
    const fs::path err_file = dir.parent_path() / (dir.filename().string() + ".stderr");
    const pid_t child = start(dir, std::move(command), [&] {
        const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(127);
        }
        close(out);
        close(err);
        if (setup) {
            setup();
        }
    });
    ProgramRun run;
    run.status = wait_for(child);
    run.out = read_file(out_file);
    run.err = read_file(err_file);
    fs::remove(out_file);
    fs::remove(err_file);
    return run;
}

std::vector<std::string> with_arguments(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = command_under_test();
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

} // namespace

pid_t start_qormml(const fs::path& dir, const std::vector<std::string>& arguments, const ChildSetup& setup)
{
    return start(dir, with_arguments(arguments), setup);
}

int wait_for(pid_t child)
{
    int wait_status = 0;
    if (child < 0 || waitpid(child, &wait_status, 0) != child) {
        ADD_FAILURE() << "lost the run " << child;
        return -1;
    }
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

std::vector<int> descriptors_of(pid_t process, const fs::path& file)
{
    std::vector<int> flags;
    struct stat wanted {};
    if (stat(file.c_str(), &wanted) != 0) {
        return flags;
    }
    const fs::path proc = "/proc/" + std::to_string(process);
    std::error_code gone; // the process may end meanwhile
    for (const auto& entry : fs::directory_iterator(proc / "fd", gone)) {
        struct stat held {};
        const std::string info = read_file(proc / "fdinfo" / entry.path().filename());
        const std::size_t at = info.find("flags:");
        if (stat(entry.path().c_str(), &held) == 0 && held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino &&
            at != std::string::npos) {
            flags.push_back(static_cast<int>(std::stoul(info.substr(at + 6), nullptr, 8)));
        }
    }
    return flags;
}

ProgramRun run_qormml(const fs::path& dir, const std::vector<std::string>& arguments, const ChildSetup& setup)
{
    return run_captured(dir, with_arguments(arguments), setup);
}

pid_t start_command(const fs::path& dir, std::vector<std::string> command, const ChildSetup& setup)
{
    return start(dir, std::move(command), setup);
}

ProgramRun run_command(const fs::path& dir, std::vector<std::string> command, const ChildSetup& setup)
{
    return run_captured(dir, std::move(command), setup);
}

ProgramRun run_shell(const fs::path& dir, const std::string& script)
{
    const std::string bin = fs::path(command_under_test().front()).parent_path().string();
    return run_captured(dir, {"/bin/sh", "-c", script}, [&] { setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1); });
}

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "qormml-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

Snapshot snapshot(const fs::path& dir)
{
    Snapshot entries;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        // Lexically: fs::relative() would follow a link and name its target.
        const std::string name = it->path().lexically_relative(dir).string();
        if (it->is_symlink()) {
            entries[name] = "link to " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            entries[name] = "folder";
        } else {
            entries[name] = read_file(it->path());
        }
    }
    return entries;
}

std::string read_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

} // namespace qormml::harness
