// The MML file against the Windows build under wine
// (packaging/test-windows.sh): a song saved over it during the run, the
// attributes a replaced file keeps, an MML that an editor holds open, and
// the room that writing in place reserves. (Names as Windows has them are cases of cli_test.cpp.) What
// any system has runs against every build.

#include "support/console_text.hpp"
#include "support/attributes.hpp"
#include "support/file_systems.hpp"
#include "support/other_users.hpp"
#include "support/run_program.hpp"
#include "support/runs.hpp"
#include "support/small_song.hpp"

#include "driver/messages.hpp"
#include "song_builder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qormml;
using harness::Snapshot;
namespace fs = std::filesystem;

using harness::changes;
using harness::Expected;
using harness::old_mml;

const std::string& song = harness::small_song;
const std::string& dialogue = harness::small_song_dialogue;
const std::string& mml = harness::small_song_mml;

// A song whose run says much on the console: long notes of every pitch,
// each duration of three digits and each note with its octave.
const Expected& talkative()
{
    static const Expected expected =
        harness::expected_for(harness::text(songs::full_size_song([](songs::Bytes& events, std::size_t i) {
            events.insert(events.end(),
                          {static_cast<std::uint8_t>(i * 13 % 98), static_cast<std::uint8_t>(100 + i % 150)});
        })));
    return expected;
}

// A song saved over the MML file while the run converts: the run is held
// at its console, a pipe of one page that the test reads only once the
// song is there, so that the run has looked at the name before and puts
// its file in place after.
TEST(WindowsFiles, ASongSavedOverTheMmlDuringTheRunIsKept)
{
    const Expected& expected = talkative();
    // More than two console buffers: the run hands its console on twice
    // before its end, and the second time finds the pipe still full of the
    // first, which the test reads only once the song is saved.
    constexpr int pipe_size = 4096;
    ASSERT_GT(expected.console.size(), 2 * 8192U + 1024) << "the run must wait for its console";
    const std::string saved = "Qcr, a song saved by the editor";
    const std::function<void(const fs::path&)> saves[] = {
        [&](const fs::path& mml_file) { harness::write_file(mml_file, saved); }, // into the same file
        [&](const fs::path& mml_file) {
            harness::write_file(mml_file.string() + ".new", saved);
            fs::rename(mml_file.string() + ".new", mml_file);
        },
    };
    for (const auto& save : saves) {
        harness::TempDir dir;
        harness::lay_out(dir.path(), expected);
        std::array<int, 2> console{};
        ASSERT_EQ(pipe(console.data()), 0);
        fcntl(console[0], F_SETPIPE_SZ, pipe_size);
        const pid_t run = harness::start_qormml(dir.path(), {"song.QOR", "out.MML"}, [&] {
            dup2(console[1], 1);
            close(console[0]);
            close(console[1]);
        });
        close(console[1]);
        std::string out(1, '\0');
        ASSERT_EQ(read(console[0], out.data(), 1), 1); // the console's first flush: past the look
        save(dir.path() / "out.MML");
        std::array<char, 4096> piece{};
        for (ssize_t got = 0; (got = read(console[0], piece.data(), piece.size())) > 0;) {
            out.append(piece.data(), static_cast<std::size_t>(got));
        }
        close(console[0]);

        // The song is kept; the earlier file is not said to be as it was:
        // looked at again, the name leads to another text, or another file.
        EXPECT_EQ(harness::wait_for(run), 255);
        EXPECT_EQ(out, expected.console + harness::write_failure("out.MML", "File exists", false));
        EXPECT_EQ(harness::snapshot(dir.path()), harness::with_mml(expected.song, saved));
    }
}

TEST(WindowsFiles, AReplacedFileKeepsItsAttributes)
{
    if (!harness::testing_windows_build()) {
        GTEST_SKIP() << harness::windows_build_only;
    }
    harness::TempDir dir;
    harness::write_file(dir.path() / "song.QOR", song);
    harness::write_file(dir.path() / "out.MML", old_mml);
    const std::string hidden_system = "0x6"; // wine keeps DOS attributes in user.DOSATTRIB
    if (setxattr((dir.path() / "out.MML").c_str(), "user.DOSATTRIB", hidden_system.data(), hidden_system.size(),
                 0) != 0) {
        GTEST_SKIP() << "no extended attributes here: " << std::strerror(errno);
    }

    const auto run = harness::run_qormml(dir.path(), {"song.QOR", "out.MML"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, dialogue);
    EXPECT_EQ(harness::snapshot(dir.path()), harness::with_mml(song, mml));
    EXPECT_EQ(harness::extended_attribute(dir.path() / "out.MML", "user.DOSATTRIB"), hidden_system) << "hidden and system";
}

// hold_file.exe, built beside qormml.exe, holding `file` in `dir` for
// `milliseconds` as an editor may, sharing it for reading and writing but
// not its removal or renaming, so that no file can be moved over it: its
// process, once it says that it holds the file.
pid_t start_holding(const fs::path& dir, const std::string& file, int milliseconds)
{
    std::array<int, 2> said{};
    if (pipe(said.data()) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return -1;
    }
    std::vector<std::string> command = harness::windows_helper("hold_file");
    command.insert(command.end(), {file, std::to_string(milliseconds)});
    const pid_t holder = harness::start_command(dir, command, [&] {
        dup2(said[1], 1);
        close(said[0]);
        close(said[1]);
    });
    close(said[1]);
    std::string held(6, '\0'); // a line of the Windows console, CR LF
    EXPECT_EQ(read(said[0], held.data(), held.size()), 6);
    EXPECT_EQ(held, "held\r\n");
    close(said[0]);
    return holder;
}

// The sizes of the new files under hidden names in `dir`.
std::vector<std::uintmax_t> hidden_files(const fs::path& dir)
{
    std::vector<std::uintmax_t> sizes;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with(".qormml-")) {
            std::error_code gone;
            sizes.push_back(fs::file_size(entry.path(), gone));
        }
    }
    return sizes;
}

// Polls `done` every 10 ms for up to `seconds`: whether it came true.
template <typename Done>
bool within(double seconds, Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// An MML that an editor holds open: the run waits for it to be let go of,
// and puts its file in place once it is; where it never is, the run ends
// with the honest refusal and the earlier file as it was.
TEST(WindowsFiles, AnMmlHeldOpenIsWaitedFor)
{
    if (harness::windows_helper("hold_file").empty()) {
        GTEST_SKIP() << harness::windows_build_only << ", with hold_file.exe built beside qormml.exe";
    }
    const Expected& expected = harness::small();
    const struct {
        const char* name;
        int held_ms;
        int status;
        std::string out;
        std::string mml;
    } cases[] = {
        {"let go of in time", 1500, 0, expected.console, expected.mml},
        {"held for longer than the run waits", 20000, 255,
         expected.console + harness::write_failure("out.MML", "Permission denied", true), old_mml},
    };
    for (const auto& held : cases) {
        SCOPED_TRACE(held.name);
        harness::TempDir dir;
        harness::lay_out(dir.path(), expected);
        const pid_t holder = start_holding(dir.path(), "out.MML", held.held_ms);

        const auto run = harness::run_qormml(dir.path(), {"song.QOR", "out.MML"});
        kill(holder, SIGKILL);
        harness::wait_for(holder);

        EXPECT_EQ(run.status, held.status);
        EXPECT_EQ(run.out, held.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(harness::snapshot(dir.path()), harness::with_mml(expected.song, held.mml));
    }
}

// A run ended (TerminateProcess, taskkill /F, a SIGKILL of its wine
// process) while it waits for an MML that an editor holds: the finished
// file, held by the run alone and marked to be removed the while, goes
// with it, and the earlier file stays as it was.
TEST(WindowsFiles, ARunEndedWhileItWaitsForTheMmlLeavesNothing)
{
    if (harness::windows_helper("hold_file").empty()) {
        GTEST_SKIP() << harness::windows_build_only << ", with hold_file.exe built beside qormml.exe";
    }
    const Expected& expected = harness::small();
    harness::TempDir dir;
    harness::lay_out(dir.path(), expected);
    const harness::Snapshot before = harness::snapshot(dir.path());
    const pid_t holder = start_holding(dir.path(), "out.MML", 20000);

    const pid_t run = harness::start_qormml(dir.path(), {"song.QOR", "out.MML"}, [] {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
    });
    // The whole text written, then a moment for the run to be waiting:
    // it waits five seconds.
    const auto written = [&] {
        const auto sizes = hidden_files(dir.path());
        return sizes.size() == 1 && sizes.front() == expected.mml.size();
    };
    EXPECT_TRUE(within(10, written)) << "the new file, whole";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Held by the run alone while it waits: even a reader that shares
    // everything but its removal cannot open it (ERROR_SHARING_VIOLATION).
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with(".qormml-")) {
            std::vector<std::string> look = harness::windows_helper("hold_file");
            look.insert(look.end(), {entry.path().filename().string(), "0"});
            const auto looked = harness::run_command(dir.path(), look);
            EXPECT_EQ(looked.status, 1);
            EXPECT_EQ(looked.err, "cannot open: error 32\r\n");
        }
    }
    ASSERT_EQ(kill(run, SIGKILL), 0);
    EXPECT_EQ(harness::wait_for(run), 128 + SIGKILL);

    // The server removes it once it sees the process gone.
    EXPECT_TRUE(within(3, [&] { return hidden_files(dir.path()).empty(); })) << "the hidden file left behind";
    kill(holder, SIGKILL);
    harness::wait_for(holder);
    EXPECT_EQ(harness::snapshot(dir.path()), before);
}

// Wine as an ordinary user, who may not write a folder of root's and so
// makes the run write its file in place: it needs a wine prefix of that
// user's own, made on first use and its server stopped at the end, and a
// copy of qormml.exe that it can reach (the build may sit in a private
// folder).
class WineAsNobody {
public:
    WineAsNobody()
    {
        command_ = harness::command_under_test();
        fs::permissions(home_.path(), fs::perms(0755));
        for (std::string& word : command_) {
            const fs::path program(word);
            if (program.filename() == "wine64" || program.filename() == "wine") {
                wineserver_ = (program.parent_path() / "wineserver").string();
            } else if (program.extension() == ".exe") {
                fs::copy_file(program, home_.path() / program.filename());
                word = (home_.path() / program.filename()).string();
            }
        }
        if (!harness::running_as_root() || wineserver_.empty()) {
            why_ = "needs root and wine";
            return;
        }
        fs::create_directory(prefix());
        if (chown(prefix().c_str(), harness::nobody, harness::nobody) != 0) {
            why_ = std::string("cannot give nobody a wine prefix: ") + std::strerror(errno);
            return;
        }
        run(home_.path(), {}); // the usage, and the prefix set up
        run_as_nobody(home_.path(), {wineserver_, "-w"});
    }
    ~WineAsNobody()
    {
        if (why_.empty()) {
            run_as_nobody(home_.path(), {wineserver_, "-k"});
        }
    }
    WineAsNobody(const WineAsNobody&) = delete;
    WineAsNobody& operator=(const WineAsNobody&) = delete;

    const std::string& why() const { return why_; }

    harness::ProgramRun run(const fs::path& dir, const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command = command_;
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run_as_nobody(dir, command);
    }

private:
    fs::path prefix() const { return home_.path() / "prefix"; }

    harness::ProgramRun run_as_nobody(const fs::path& dir, const std::vector<std::string>& command) const
    {
        return harness::run_command(dir, command, [this] {
            setenv("WINEPREFIX", prefix().c_str(), 1);
            setenv("HOME", home_.path().c_str(), 1);
            harness::as_unprivileged_user();
        });
    }

    harness::TempDir home_;
    std::vector<std::string> command_;
    std::string wineserver_;
    std::string why_;
};

// A folder the user may not write, on a disk with less room than the MML
// needs: written in place, the room is reserved before the first byte of
// the old file changes, and the old file stays as it was, size included.
TEST(WindowsFiles, InPlaceOnAFullDiskKeepsTheOldFile)
{
    if (!harness::testing_windows_build()) {
        GTEST_SKIP() << harness::windows_build_only;
    }
    static const WineAsNobody wine;
    if (!wine.why().empty()) {
        GTEST_SKIP() << wine.why();
    }
    const Expected& expected = changes();
    harness::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path disk = dir.path() / "disk";
    fs::create_directory(disk);
    const harness::Mount mount = harness::Mount::tmpfs(disk, "size=64k");
    if (!mount.why().empty()) {
        GTEST_SKIP() << mount.why();
    }
    harness::write_file(dir.path() / "song.QOR", expected.song);
    harness::write_file(disk / "out.MML", old_mml);
    fs::permissions(disk / "out.MML", fs::perms(0666));
    harness::fill_leaving(disk / "filler", 4096); // a page: less than the MML needs
    ASSERT_GT(expected.mml.size(), 2 * 4096U);
    fs::permissions(disk, fs::perms(0555));
    const Snapshot before = harness::snapshot(disk);

    const auto run = wine.run(disk, {"../song.QOR", "out.MML"});
    const Snapshot after = harness::snapshot(disk);
    fs::permissions(disk, fs::perms(0755));

    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, expected.console + harness::write_failure("out.MML", "No space left on device", true));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(after, before);
}

} // namespace
