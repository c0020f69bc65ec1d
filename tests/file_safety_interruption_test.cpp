// Interruption: a reader that goes away, other runs writing the same name at
// once, signals at random moments. The MML file is the old one or the whole
// new one, never a mixture, and no stray file is left.

#include "support/run_program.hpp"
#include "support/runs.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace qormml;
using harness::Snapshot;
using harness::changes;
using harness::small;
using harness::short_notes;
using harness::with_mml;
using harness::stop_at_random_moments;
using harness::stopping_signals;
namespace fs = std::filesystem;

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

} // namespace
