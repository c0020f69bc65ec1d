// FUSE: a folder that makes no unnamed files, seen through bindfs. The new
// file has a name from its making to its move, and still no other user can
// read it, no signal leaves half of it, and the old file is replaced whole.

#include "support/file_systems.hpp"
#include "support/other_users.hpp"
#include "support/run_program.hpp"
#include "support/runs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using namespace qormml;
using harness::Snapshot;
using harness::changes;
using harness::small;
using harness::old_mml;
using harness::lay_out;
using harness::with_mml;
using harness::running_as_root;
using harness::as_unprivileged_user;
using harness::run_unprivileged;
using harness::stop_at_random_moments;
using harness::stopping_signals;
namespace fs = std::filesystem;

// A folder seen through bindfs, a FUSE file system that makes no unnamed
// files: the new file has a name from its making to its move.
class WithoutUnnamedFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!running_as_root()) {
            GTEST_SKIP() << "mounting needs root";
        }
        fs::permissions(dir_.path(), fs::perms(0755));
        fs::create_directory(dir_.path() / "real");
        mount_.emplace(harness::Mount::bindfs(dir_.path() / "real", folder()));
        if (!mount_->why().empty()) {
            GTEST_SKIP() << mount_->why();
        }
        fs::permissions(folder(), fs::perms(0777));
        const int unnamed = open(folder().c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (unnamed >= 0) {
            close(unnamed);
            GTEST_SKIP() << "this bindfs makes unnamed files";
        }
    }
    fs::path folder() const { return dir_.path() / "view"; }

private:
    harness::TempDir dir_;
    std::optional<harness::Mount> mount_;
};

TEST_F(WithoutUnnamedFiles, TheOldFileIsReplacedWhole)
{
    lay_out(folder(), changes());
    fs::permissions(folder() / "out.MML", fs::perms(0640));

    const auto run = harness::run_qormml(folder(), {"song.QOR", "out.MML"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, changes().console);
    EXPECT_EQ(fs::status(folder() / "out.MML").permissions(), fs::perms(0640));
    EXPECT_EQ(harness::snapshot(folder()), with_mml(changes().song, changes().mml));
}

// In place through FUSE too, where the room for the text may not be
// reserved in advance.
TEST_F(WithoutUnnamedFiles, AFolderThatTakesNoNewFileIsWrittenInPlace)
{
    lay_out(folder(), changes());
    fs::permissions(folder() / "out.MML", fs::perms(0666));
    fs::permissions(folder(), fs::perms(0555));

    const auto run = run_unprivileged(folder(), {"song.QOR", "out.MML"});
    const Snapshot after = harness::snapshot(folder());
    fs::permissions(folder(), fs::perms(0777));

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, changes().console);
    EXPECT_EQ(after, with_mml(changes().song, changes().mml));
}

// Another user watches the folder and opens every file the moment it is
// made: the new text of a private file never reaches them.
TEST_F(WithoutUnnamedFiles, TheNewFileIsNeverReadableByOthers)
{
    lay_out(folder(), small());
    fs::permissions(folder() / "out.MML", fs::perms(0600));
    int ready[2];
    int stop[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(stop), 0);
    const fs::path watched = folder();
    const pid_t watcher = fork();
    if (watcher == 0) {
        close(ready[0]);
        close(stop[1]);
        as_unprivileged_user();
        const int events = inotify_init1(IN_NONBLOCK);
        inotify_add_watch(events, watched.c_str(), IN_CREATE | IN_MOVED_TO);
        int opened = 0;
        static_cast<void>(write(ready[1], &opened, 1));
        std::array<pollfd, 2> waits{pollfd{events, POLLIN, 0}, pollfd{stop[0], POLLIN, 0}};
        while (poll(waits.data(), waits.size(), -1) > 0 && waits[1].revents == 0) {
            alignas(inotify_event) std::array<char, 4096> buffer{};
            const ssize_t size = read(events, buffer.data(), buffer.size());
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                const int file = open((watched / event->name).c_str(), O_RDONLY | O_NONBLOCK);
                if (file >= 0 && std::string_view(event->name) != "song.QOR") {
                    ++opened;
                }
                if (file >= 0) {
                    close(file);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        static_cast<void>(write(ready[1], &opened, sizeof opened));
        _exit(0);
    }
    close(ready[1]);
    close(stop[0]);
    char started = 0;
    ASSERT_EQ(read(ready[0], &started, 1), 1);

    constexpr int runs = 200;
    for (int round = 0; round < runs; ++round) {
        harness::write_file(folder() / "out.MML", old_mml);
        const auto run = harness::run_qormml(folder(), {"song.QOR", "out.MML"});
        ASSERT_EQ(run.status, 0) << "round " << round;
    }
    close(stop[1]);
    int opened = -1;
    EXPECT_EQ(read(ready[0], &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
    close(ready[0]);
    harness::wait_for(watcher);
    std::printf("another user opened %d of the files made in %d runs\n", opened, runs);
    EXPECT_EQ(opened, 0);
}

TEST_F(WithoutUnnamedFiles, StoppedBySignalsAtRandomMoments)
{
    for (const int signal_number : stopping_signals) {
        SCOPED_TRACE(strsignal(signal_number));
        stop_at_random_moments(signal_number, folder(), false);
    }
}

} // namespace
