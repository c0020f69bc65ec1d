#pragma once

// Runs the real qormml binary in a folder of its own and captures the exact
// bytes it leaves: standard output, standard error, exit status and files.

#include <filesystem>
#include <functional>
#include <sys/types.h>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qormml::harness {

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The command under test: the qormml just built, or the words of the
// environment variable QORMML_TEST_COMMAND, such as
//   QORMML_TEST_COMMAND="/usr/lib/wine/wine64 /abs/path/build-win/qormml.exe"
std::vector<std::string> command_under_test();
// True when that command is a Windows build (run under wine).
bool testing_windows_build();
// Why a test of the Windows build alone skips against the Linux one.
inline constexpr const char* windows_build_only =
    "tests the Windows build, under wine: packaging/test-windows.sh build-win build";
// The command that runs a helper built beside the Windows build's
// qormml.exe, such as "hold_file" (hold_file_win32.cpp): empty where the
// command under test is no Windows build or the helper is not there.
std::vector<std::string> windows_helper(const std::string& name);
// The command under test's program, copied once into a folder that every user may
// enter: a test that runs it as another user cannot count on reaching the
// build folder, which may sit below a private one.
std::string binary_for_any_user();

// Something to do in the child just before qormml starts: a limit, a closed
// descriptor, another user.
using ChildSetup = std::function<void()>;

// Runs qormml with these arguments, with `dir` as its working folder.
ProgramRun run_qormml(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                      const ChildSetup& setup = {});
// The same with any command: its first word the program, by its path.
ProgramRun run_command(const std::filesystem::path& dir, std::vector<std::string> command,
                       const ChildSetup& setup = {});

// Starts qormml in `dir` without waiting for it; its standard input is the
// null device, and its other streams are the test's unless `setup` sets them.
pid_t start_qormml(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                   const ChildSetup& setup = {});
// The same with any command: its first word the program, by its path.
pid_t start_command(const std::filesystem::path& dir, std::vector<std::string> command, const ChildSetup& setup = {});
// Runs a shell script in `dir`, with the qormml under test first on PATH, as
// a user's own command line would: its status and captured output.
ProgramRun run_shell(const std::filesystem::path& dir, const std::string& script);

// Waits for a started run: its exit status, or 128 + the signal that ended it.
int wait_for(pid_t child);

// How a running process holds a file: the open flags (O_ACCMODE, O_PATH
// and the like, as /proc shows them) of each of its descriptors of it.
std::vector<int> descriptors_of(pid_t process, const std::filesystem::path& file);

// A fresh empty folder, removed again with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Everything below a folder: each file's bytes, each link's target, each
// folder's name, keyed by the path relative to the folder.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::filesystem::path& dir);

std::string read_file(const std::filesystem::path& file);
// A song's bytes as the string the files and runs are compared as.
inline std::string text(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}
void write_file(const std::filesystem::path& file, const std::string& bytes);

} // namespace qormml::harness
