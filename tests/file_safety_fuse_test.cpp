// FUSE: a folder that makes no unnamed files, seen through bindfs. The new
// file has a name from its making to its move, and still no other user can
// read it, no signal leaves half of it, and the old file is replaced whole.

#include "support/console_text.hpp"
#include "support/faults.hpp"
#include "support/file_systems.hpp"
#include "support/other_users.hpp"
#include "support/run_program.hpp"
#include "support/runs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace qormml;
using namespace qormml::harness;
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
// made: the new text of a private file never reaches them. The watcher says
// whether its watch was set up and how many of the runs' new files it saw,
// so a watch that sees nothing fails rather than passes.
TEST_F(WithoutUnnamedFiles, TheNewFileIsNeverReadableByOthers)
{
    lay_out(folder(), small());
    fs::permissions(folder() / "out.MML", fs::perms(0600));
    struct Seen {
        int made = 0;   // new files of the runs, by their hidden names
        int opened = 0; // files other than the song it could open
    };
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
        const char watching = events >= 0 && inotify_add_watch(events, watched.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
        static_cast<void>(write(ready[1], &watching, 1));
        if (watching == 0) {
            _exit(1);
        }
        Seen seen;
        std::array<pollfd, 2> waits{pollfd{events, POLLIN, 0}, pollfd{stop[0], POLLIN, 0}};
        while (poll(waits.data(), waits.size(), -1) > 0 && waits[1].revents == 0) {
            alignas(inotify_event) std::array<char, 4096> buffer{};
            const ssize_t size = read(events, buffer.data(), buffer.size());
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                const std::string_view name = event->len > 0 ? event->name : "";
                if (name.starts_with(".qormml-")) {
                    ++seen.made;
                }
                const int file = open((watched / name).c_str(), O_RDONLY | O_NONBLOCK);
                if (file >= 0 && name != "song.QOR") {
                    ++seen.opened;
                }
                if (file >= 0) {
                    close(file);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        static_cast<void>(write(ready[1], &seen, sizeof seen));
        _exit(0);
    }
    close(ready[1]);
    close(stop[0]);
    char watching = 0;
    const bool started = read(ready[0], &watching, 1) == 1 && watching == 1;
    if (!started) {
        close(stop[1]);
        close(ready[0]);
        harness::wait_for(watcher);
    }
    ASSERT_TRUE(started) << "another user could not watch the folder";

    constexpr int runs = 200;
    for (int round = 0; round < runs; ++round) {
        harness::write_file(folder() / "out.MML", old_mml);
        const auto run = harness::run_qormml(folder(), {"song.QOR", "out.MML"});
        ASSERT_EQ(run.status, 0) << "round " << round;
    }
    close(stop[1]);
    Seen seen{-1, -1};
    EXPECT_EQ(read(ready[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    close(ready[0]);
    harness::wait_for(watcher);
    std::printf("another user saw %d new files made in %d runs, and could open %d files\n", seen.made, runs,
                seen.opened);
    EXPECT_GT(seen.made, 0) << "the watch saw none of the new files";
    EXPECT_EQ(seen.opened, 0);
}

TEST_F(WithoutUnnamedFiles, StoppedBySignalsAtRandomMoments)
{
    for (const int signal_number : stopping_signals) {
        SCOPED_TRACE(strsignal(signal_number));
        stop_at_random_moments(signal_number, folder(), false);
    }
}

// The folder takes no unnamed file, and the empty file made to see that it
// takes a named one cannot be removed again: the run says so before it
// converts, rather than leave it there without a word.
TEST_F(WithoutUnnamedFiles, AProbeThatCannotBeRemovedIsReported)
{
    if (!harness::can_inject_faults()) {
        GTEST_SKIP() << "no fault injection on this architecture";
    }
    lay_out(folder(), small());

    const auto run = harness::run_qormml(folder(), {"song.QOR", "out.MML"},
                                         [] { harness::inject_faults({{SYS_unlinkat, EIO}}); });

    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, harness::banner() + harness::cannot_create("out.MML", std::strerror(EIO)));
    EXPECT_EQ(run.err, harness::abnormal_termination);
    Snapshot files = harness::snapshot(folder());
    EXPECT_EQ(files["song.QOR"], small().song);
    EXPECT_EQ(files["out.MML"], harness::old_mml);
    files.erase("song.QOR");
    files.erase("out.MML");
    ASSERT_EQ(files.size(), 1U) << "the probe";
    EXPECT_TRUE(files.begin()->first.starts_with(".qormml-"));
    EXPECT_EQ(files.begin()->second, "");
}

// A SIGKILL, which no program can catch, can leave a hidden new file with
// the beginning of the text in such a folder, as rsync and git leave
// theirs. Such strays, of this user's runs or another's, disturb no later
// run there: each run makes its own file under a fresh name, and never
// opens another's.
TEST_F(WithoutUnnamedFiles, StraysOfKilledRunsDisturbNoLaterRun)
{
    lay_out(folder(), changes());
    // Strays as killed runs leave them: a real one where a kill leaves one,
    // and one of each kind by hand.
    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> moment_us(0, 20000);
    for (int round = 0; round < 200 && harness::snapshot(folder()).size() == 2; ++round) {
        harness::write_file(folder() / "out.MML", harness::old_mml);
        const pid_t child = harness::start_qormml(folder(), {"song.QOR", "out.MML"}, [] {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
        });
        std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
        kill(child, SIGKILL);
        harness::wait_for(child);
    }
    const std::string beginning = changes().mml.substr(0, 4096);
    harness::write_file(folder() / ".qormml-emptyemptyemp", "");
    harness::write_file(folder() / ".qormml-beginningbegi", beginning);
    harness::write_file(folder() / ".qormml-othersothers0", beginning);
    fs::permissions(folder() / ".qormml-othersothers0", fs::perms(0600));
    ASSERT_EQ(chown((folder() / ".qormml-othersothers0").c_str(), harness::nobody, harness::nobody), 0);
    Snapshot strays = harness::snapshot(folder());
    strays.erase("song.QOR");
    strays.erase("out.MML");

    struct LaterRun {
        const char* mml_name;
        bool as_another_user;
    };
    const LaterRun later_runs[] = {{"out.MML", false}, {"new.MML", false}, {"out.MML", true}};
    for (const LaterRun& later : later_runs) {
        SCOPED_TRACE(later.mml_name);
        fs::permissions(folder() / "out.MML", fs::perms(0666), fs::perm_options::replace);
        const auto run = later.as_another_user ? run_unprivileged(folder(), {"song.QOR", later.mml_name})
                                               : harness::run_qormml(folder(), {"song.QOR", later.mml_name});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, changes().console);
        Snapshot files = harness::snapshot(folder());
        EXPECT_EQ(files[later.mml_name], changes().mml);
        files.erase("song.QOR");
        files.erase("out.MML");
        files.erase("new.MML");
        EXPECT_EQ(files, strays);
    }
}

} // namespace
