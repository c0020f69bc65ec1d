// Interruption: a reader that goes away, other runs writing the same name at
// once, signals at random moments, a folder removed while the run waits. The MML file is the old one or the whole
// new one, never a mixture, and no stray file is left.

#include "support/console_text.hpp"
#include "support/run_program.hpp"
#include "support/runs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qormml;
using namespace qormml::harness;
namespace fs = std::filesystem;

// Fills a pipe, so that the next write to it waits: the bytes put in.
std::size_t fill(int write_end)
{
    EXPECT_EQ(fcntl(write_end, F_SETFL, O_NONBLOCK), 0);
    const std::string filler(4096, 'x');
    std::size_t filled = 0;
    for (ssize_t put; (put = write(write_end, filler.data(), filler.size())) > 0;) {
        filled += static_cast<std::size_t>(put);
    }
    EXPECT_EQ(fcntl(write_end, F_SETFL, 0), 0);
    return filled;
}

// Whether the run comes, within ten seconds, to wait on a full console.
bool comes_to_wait_on_console(pid_t run)
{
    const fs::path waits_on = "/proc/" + std::to_string(run) + "/wchan";
    for (int tries = 0; tries < 10000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (harness::read_file(waits_on).find("pipe_write") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A run whose console is a pipe already full, so that its first write
// waits: what it prints comes after the `filled` bytes put in first, read
// from `console`, the pipe's read end.
struct RunOnAFullConsole {
    pid_t child = -1;
    int console = -1;
    std::size_t filled = 0;
};

void start_on_a_full_console(const fs::path& folder, RunOnAFullConsole& run)
{
    int console[2];
    ASSERT_EQ(pipe(console), 0);
    run.filled = fill(console[1]);
    run.child = harness::start_qormml(folder, {"song.QOR", "out.MML"}, [&] {
        dup2(console[1], 1);
        close(console[0]);
        close(console[1]);
    });
    close(console[1]);
    run.console = console[0];
}

// Reads a pipe until every writer has closed it, and closes it.
std::string read_to_end(int read_end)
{
    std::string out;
    std::array<char, 4096> piece{};
    for (ssize_t got; (got = read(read_end, piece.data(), piece.size())) > 0;) {
        out.append(piece.data(), static_cast<std::size_t>(got));
    }
    close(read_end);
    return out;
}

TEST(FileSafety, AReaderThatGoesAwayDoesNotStopTheConversion)
{
    harness::TempDir dir;
    const std::string& song = short_notes().song;
    harness::write_file(dir.path() / "song.QOR", song);
    for (int round = 0; round < 200; ++round) {
        fs::remove(dir.path() / "out.MML");
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const pid_t child = harness::start_qormml(dir.path(), {"song.QOR", "out.MML"}, [&] {
            dup2(pipe_ends[1], 1);
            close(pipe_ends[0]);
            close(pipe_ends[1]);
        });
        close(pipe_ends[1]);
        char head[10];
        EXPECT_GT(read(pipe_ends[0], head, sizeof head), 0);
        close(pipe_ends[0]); // as `qormml song | head -c 10` does

        ASSERT_EQ(harness::wait_for(child), 0) << "round " << round;
        ASSERT_EQ(harness::snapshot(dir.path()), with_mml(song, short_notes().mml)) << "round " << round;
    }
}

TEST(FileSafety, ConcurrentRunsLeaveOneWholeFile)
{
    harness::TempDir dir;
    harness::TempDir consoles; // each run's own, to say why one failed
    harness::write_file(dir.path() / "a.QOR", changes().song);
    harness::write_file(dir.path() / "b.QOR", small().song);
    for (int round = 0; round < 5; ++round) {
        fs::remove(dir.path() / "out.MML");
        std::vector<pid_t> runs;
        for (int i = 0; i < 100; ++i) {
            const fs::path console = consoles.path() / std::to_string(i);
            runs.push_back(harness::start_qormml(dir.path(), {i % 2 == 0 ? "a.QOR" : "b.QOR", "out.MML"}, [console] {
                const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(out, 1);
                dup2(out, 2);
            }));
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const int status = harness::wait_for(runs[i]);
            const std::string console = harness::read_file(consoles.path() / std::to_string(i));
            EXPECT_EQ(status, 0) << "round " << round << ", run " << i << " ended: "
                << console.substr(console.size() > 120 ? console.size() - 120 : 0);
        }
        Snapshot files = harness::snapshot(dir.path());
        const std::string result = files["out.MML"];
        EXPECT_TRUE(result == changes().mml || result == small().mml)
            << "round " << round << ": " << result.size() << " bytes, a mixture";
        EXPECT_EQ(files.size(), 3U) << "round " << round << ": nothing but the songs and the MML";
    }
}

TEST(FileSafety, StoppedBySignalsAtRandomMoments)
{
    for (const int signal_number : stopping_signals) {
        SCOPED_TRACE(strsignal(signal_number));
        harness::TempDir dir;
        stop_at_random_moments(signal_number, dir.path());
    }
}

// Written in place, the file is part old, part new for a moment: every
// signal but SIGKILL waits for it.
TEST(FileSafety, InPlaceStoppedBySignalsAtRandomMoments)
{
    for (const int signal_number : stopping_signals) {
        if (signal_number == SIGKILL) {
            continue;
        }
        SCOPED_TRACE(strsignal(signal_number));
        harness::TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        stop_at_random_moments(signal_number, dir.path(), true, true);
        fs::permissions(dir.path(), fs::perms(0755));
    }
}

// The run waits on a console that nobody reads, after the MML file is
// made, and meanwhile its folder is removed, old MML file and all. The run
// cannot put its file in place, and does not say of the file that is gone
// that it is as it was.
TEST(FileSafety, AFolderRemovedWhileTheRunWaitsIsNotCalledKept)
{
    harness::TempDir dir;
    const fs::path folder = dir.path() / "work";
    fs::create_directory(folder);
    harness::lay_out(folder, short_notes());
    // A console already full: the run's first write waits, and that comes
    // only once its 8 KB buffer is full, after the MML file is made.
    ASSERT_GT(short_notes().console.size(), 8192U);
    RunOnAFullConsole run;
    ASSERT_NO_FATAL_FAILURE(start_on_a_full_console(folder, run));
    const bool waiting = comes_to_wait_on_console(run.child);
    fs::remove_all(folder);

    const std::string out = read_to_end(run.console);
    const int status = harness::wait_for(run.child);
    const std::size_t filled = run.filled;

    ASSERT_TRUE(waiting) << "the run never waited on its console";
    ASSERT_GE(out.size(), filled);
    EXPECT_EQ(status, 255);
    EXPECT_EQ(out.substr(filled), short_notes().console + harness::write_failure("out.MML", std::strerror(ENOENT), false));
    EXPECT_FALSE(fs::exists(folder));
}

// Whether the process holds the file open to be read or written: a
// descriptor that only names it (O_PATH) is not counted, since it opens
// nothing of a FUSE file system's.
bool holds_open(pid_t process, const fs::path& file)
{
    const std::vector<int> flags = harness::descriptors_of(process, file);
    return std::any_of(flags.begin(), flags.end(), [](int f) { return (f & O_PATH) == 0; });
}

// A FUSE file system hides a file that is open while another replaces it
// (.fuse_hidden...), and encfs, under load, leaves such files, each with a
// whole earlier text: the earlier file is let go of once the run knows it
// is to be replaced, and is not held while the run converts.
TEST(FileSafety, TheEarlierFileIsNotHeldWhileTheRunConverts)
{
    harness::TempDir dir;
    harness::lay_out(dir.path(), short_notes());
    ASSERT_GT(short_notes().console.size(), 8192U);
    RunOnAFullConsole run;
    ASSERT_NO_FATAL_FAILURE(start_on_a_full_console(dir.path(), run));
    const bool waiting = comes_to_wait_on_console(run.child);
    const bool held = waiting && holds_open(run.child, dir.path() / "out.MML");

    const std::string out = read_to_end(run.console);
    const int status = harness::wait_for(run.child);
    const std::size_t filled = run.filled;

    ASSERT_TRUE(waiting) << "the run never waited on its console";
    EXPECT_FALSE(held);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.substr(filled), short_notes().console);
    EXPECT_EQ(harness::snapshot(dir.path()), harness::with_mml(short_notes().song, short_notes().mml));
}

// Once the MML file is in place, nothing is left to guard: a run that
// then waits on a console nobody reads (a pipe, a paused terminal) stops at
// once when asked, its file whole, and does not wait to be read first.
TEST(FileSafety, AStopWhileTheConsoleWaitsAfterTheFileIsInPlaceStopsTheRun)
{
    // The whole console text fits its buffer: its first write is the last
    // step, after the file is in place.
    ASSERT_LT(small().console.size(), 8192U);
    harness::TempDir dir;
    harness::lay_out(dir.path(), small());
    RunOnAFullConsole run;
    ASSERT_NO_FATAL_FAILURE(start_on_a_full_console(dir.path(), run));
    const pid_t child = run.child;
    const bool waiting = comes_to_wait_on_console(child);
    kill(child, SIGTERM);
    bool stopped = false;
    int wait_status = 0;
    for (int tries = 0; !stopped && tries < 10000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopped = waitpid(child, &wait_status, WNOHANG) == child;
    }
    read_to_end(run.console);
    if (!stopped) {
        ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    }

    ASSERT_TRUE(waiting) << "the run never waited on its console";
    EXPECT_TRUE(stopped) << "the stop waited until the console was read";
    EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGTERM) << "wait status " << wait_status;
    EXPECT_EQ(harness::snapshot(dir.path()), harness::with_mml(small().song, small().mml));
}

} // namespace
