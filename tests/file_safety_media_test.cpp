// The media users keep songs on, and the odd files and folders found there:
// FAT, exFAT and NTFS through their FUSE drivers, an encrypted folder, an
// append-only folder, a song that is a FIFO, and a file system that reports
// a failed write only when the file is closed. On each the old MML file is
// replaced whole or kept as it was, and nothing else is left behind.

#include "support/console_text.hpp"
#include "support/faults.hpp"
#include "support/file_systems.hpp"
#include "support/other_users.hpp"
#include "support/run_program.hpp"
#include "support/runs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qormml;
using namespace qormml::harness;
namespace fs = std::filesystem;

// A run in a folder that may hold an earlier MML and may let the program
// make its new file unnamed, and the status it must end with.
struct RunCase {
    const char* what;
    bool old_file;
    bool unnamed_files;
    int status;
};

// A medium of each kind, made for the test and mounted through its driver.
// Its image, or the encrypted folder's store, lies on a small tmpfs of its
// own, so that the medium can be filled.
class OnAMedium : public ::testing::TestWithParam<Medium> {
protected:
    void SetUp() override
    {
        if (!running_as_root()) {
            GTEST_SKIP() << "mounting needs root";
        }
        const int kilobytes = image_kilobytes();
        disk_.emplace(harness::Mount::tmpfs(dir_.path() / "disk", "size=" + std::to_string(kilobytes + 256) + "k"));
        if (!disk_->why().empty()) {
            GTEST_SKIP() << disk_->why();
        }
        if (const std::string why = make_medium(GetParam(), image(), kilobytes); !why.empty()) {
            GTEST_SKIP() << why;
        }
        mount(false);
    }

    // Unmounts the medium, if it is mounted, and mounts it again.
    void mount(bool read_only)
    {
        medium_.reset();
        medium_.emplace(harness::Mount::medium(GetParam(), image(), folder(), read_only));
        if (!medium_->why().empty()) {
            GTEST_SKIP() << medium_->why();
        }
    }

    fs::path folder() const { return dir_.path() / "medium"; }

    // What the medium's driver says when it is full: fusefat refuses the
    // write as not permitted.
    int full_error() const { return GetParam() == Medium::fat ? EPERM : ENOSPC; }

    // What the encrypted folder's store holds besides its own two files: as
    // many entries as the folder has files, and no hidden one of the
    // driver's. Nothing to check on the other media.
    void expect_store_holds(std::size_t files) const
    {
        if (GetParam() != Medium::encrypted) {
            return;
        }
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(image())) {
            const std::string name = entry.path().filename().string();
            if (name != "gocryptfs.conf" && name != "gocryptfs.diriv") {
                ++entries;
                EXPECT_FALSE(name.starts_with(".")) << name;
            }
        }
        EXPECT_EQ(entries, files) << "the encrypted store";
    }

private:
    fs::path image() const { return dir_.path() / "disk" / "image"; }

    // Room for a few songs and their MML files; the encrypted folder's
    // store takes what its tmpfs has.
    int image_kilobytes() const
    {
        switch (GetParam()) {
        case Medium::fat:
            return 1024;
        case Medium::exfat:
            return 4096;
        case Medium::ntfs:
            return 2048;
        case Medium::encrypted:
            return 256;
        }
        return 0;
    }

    harness::TempDir dir_;
    std::optional<harness::Mount> disk_;
    std::optional<harness::Mount> medium_; // unmounted before the disk
};

TEST_P(OnAMedium, AFirstRunWritesTheMmlAndASecondReplacesItWhole)
{
    harness::write_file(folder() / "song.QOR", changes().song);
    for (const char* run_of : {"a first run", "a second, over the old text"}) {
        SCOPED_TRACE(run_of);
        const auto run = harness::run_qormml(folder(), {"song.QOR", "out.MML"});

        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, changes().console);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(harness::snapshot(folder()), with_mml(changes().song, changes().mml));
        expect_store_holds(2);
        harness::write_file(folder() / "out.MML", old_mml);
    }
}

TEST_P(OnAMedium, AReadOnlyMediumKeepsTheOldFile)
{
    lay_out(folder(), changes());
    mount(true);

    const auto run = harness::run_qormml(folder(), {"song.QOR", "out.MML"});

    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, harness::banner() + harness::cannot_create("out.MML", std::strerror(EROFS)));
    EXPECT_EQ(run.err, harness::abnormal_termination);
    EXPECT_EQ(harness::snapshot(folder()), with_mml(changes().song, old_mml));
}

// Full, but for less room than the text needs: the old file stays as it
// was, and a first run leaves no beginning of the text.
TEST_P(OnAMedium, AFullMediumKeepsTheOldFile)
{
    struct FullCase {
        const char* what;
        bool old_file;
    };
    const FullCase cases[] = {{"an old MML file", true}, {"no MML file yet", false}};
    harness::write_file(folder() / "song.QOR", changes().song);
    harness::fill_leaving(folder() / "filler", 4096);
    const std::string filler = harness::read_file(folder() / "filler");
    for (const FullCase& c : cases) {
        SCOPED_TRACE(c.what);
        Snapshot before = harness::snapshot(folder());
        if (c.old_file) {
            harness::write_file(folder() / "out.MML", old_mml);
            before["out.MML"] = old_mml;
        }

        const auto run = harness::run_qormml(folder(), {"song.QOR", "out.MML"});

        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.out, changes().console + harness::write_failure("out.MML", std::strerror(full_error()), c.old_file));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(harness::snapshot(folder()), before);
        fs::remove(folder() / "out.MML");
    }
}

// FAT and exFAT fold the case of names: there the song under a name of
// other case is the song itself, and is never replaced. Their drivers give
// each name a number of its own, so it is not told as the song file, but
// refused as a file that begins like a song. Where names keep their case,
// that name is another file's.
TEST_P(OnAMedium, TheSongUnderANameOfOtherCaseIsNeverReplaced)
{
    const bool folds_case = GetParam() == Medium::fat || GetParam() == Medium::exfat;
    harness::write_file(folder() / "song.QOR", small().song);

    const auto run = harness::run_qormml(folder(), {"song.QOR", "SONG.qor"});

    if (folds_case) {
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, harness::banner() + harness::line(messages::mml_name_is_a_song));
        EXPECT_EQ(run.err, harness::abnormal_termination);
        EXPECT_EQ(harness::snapshot(folder()), (Snapshot{{"song.QOR", small().song}}));
    } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, small().console);
        EXPECT_EQ(harness::snapshot(folder()), (Snapshot{{"SONG.qor", small().mml}, {"song.QOR", small().song}}));
    }
}

// Twenty runs at once, round after round, each replacing the file another
// has just put there: every one ends as a clean run does, and one whole
// file stays, with no hidden one beside it, in the folder or in the store.
// Enough rounds that a fault that hits one run in a hundred shows.
TEST_P(OnAMedium, ManyRunsAtOnceLeaveOneWholeFile)
{
    if (GetParam() == Medium::fat) {
        // Two `cp` and `mv` at once there, and `cmp` of a file neither
        // touches finds other bytes now and then; served at once, it spins.
        GTEST_SKIP() << "fusefat reads files wrong while others are written at once";
    }
    constexpr int rounds = 30;
    constexpr int runs_at_once = 20;
    lay_out(folder(), small());
    std::map<std::string, int> endings; // how the runs ended, and how many so
    for (int round = 0; round < rounds; ++round) {
        harness::write_file(folder() / "out.MML", old_mml);
        for (const ProgramRun& run : harness::run_at_once(folder(), {"song.QOR", "out.MML"}, runs_at_once)) {
            const bool clean = run.status == 0 && run.out == small().console && run.err.empty();
            const std::string& said = run.out;
            ++endings[clean ? "as a clean run"
                            : std::to_string(run.status) + ", " + said.substr(said.size() > 120 ? said.size() - 120 : 0)];
        }
        ASSERT_EQ(harness::snapshot(folder()), with_mml(small().song, small().mml)) << "round " << round;
        expect_store_holds(2);
    }
    EXPECT_EQ(endings, (std::map<std::string, int>{{"as a clean run", rounds * runs_at_once}}));
}

INSTANTIATE_TEST_SUITE_P(FileSafety, OnAMedium,
                         ::testing::Values(Medium::fat, Medium::exfat, Medium::ntfs, Medium::encrypted),
                         [](const ::testing::TestParamInfo<Medium>& medium) { return medium_name(medium.param); });

// openat's flags at and above O_TMPFILE's are those of an unnamed file
// alone: failing them makes a folder that takes no unnamed file.
const harness::Fault no_unnamed_files{SYS_openat, EOPNOTSUPP, 2, O_TMPFILE};

// An append-only folder (chattr +a) takes new names but lets none be
// removed or moved away: a run that made a name of its own there could not
// take it back. It writes an earlier file in place, and makes a new one
// only where that needs no name of its own; otherwise it refuses before it
// converts. Nothing is ever left behind.
TEST(FileSafety, AnAppendOnlyFolderIsLeftWithNothingOfTheRuns)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "mounting needs root";
    }
    if (!harness::can_inject_faults()) {
        GTEST_SKIP() << "no fault injection on this architecture";
    }
    if (harness::find_tool("chattr").empty()) {
        GTEST_SKIP() << "chattr is not installed (apt-get install e2fsprogs)";
    }
    const RunCase cases[] = {
        {"an old file, written in place", true, true, 0},
        {"a first run, its unnamed file given the name", false, true, 0},
        {"an old file, in place where no unnamed file is made", true, false, 0},
        {"a first run where no unnamed file is made, refused", false, false, 3},
    };
    harness::TempDir dir;
    const fs::path disk = dir.path() / "disk";
    const harness::Mount mount = harness::Mount::ext4(disk, 1024, 64);
    if (!mount.why().empty()) {
        GTEST_SKIP() << mount.why();
    }
    const fs::path folder = disk / "songs";
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directory(folder);
        harness::write_file(folder / "song.QOR", changes().song);
        if (c.old_file) {
            harness::write_file(folder / "out.MML", old_mml);
        }
        ASSERT_EQ(harness::run_tool({"chattr", "+a", folder.string()}), 0);
        const Snapshot before = harness::snapshot(folder);

        const auto run = harness::run_qormml(folder, {"song.QOR", "out.MML"}, [&] {
            if (!c.unnamed_files) {
                harness::inject_faults({no_unnamed_files});
            }
        });
        const Snapshot after = harness::snapshot(folder);
        ASSERT_EQ(harness::run_tool({"chattr", "-a", folder.string()}), 0);
        fs::remove_all(folder);

        EXPECT_EQ(run.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(run.out, changes().console);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(after, with_mml(changes().song, changes().mml));
        } else {
            EXPECT_EQ(run.out, harness::banner() + harness::cannot_create("out.MML", std::strerror(EPERM)));
            EXPECT_EQ(run.err, harness::abnormal_termination);
            EXPECT_EQ(after, before);
        }
    }
}

// Waits at most 10 s for a run that should end of itself; one still
// running then is killed, and fails the test.
int wait_at_most_10_s(pid_t child)
{
    for (int tick = 0; tick < 1000; ++tick) {
        int wait_status = 0;
        if (waitpid(child, &wait_status, WNOHANG) == child) {
            return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    harness::wait_for(child);
    ADD_FAILURE() << "the run still waited after 10 s";
    return -1;
}

// Whether the process has the file open for reading alone: not the copy of
// the test's own descriptor that a child holds until it starts the program.
bool reads(pid_t process, const fs::path& file)
{
    const std::vector<int> flags = harness::descriptors_of(process, file);
    return std::any_of(flags.begin(), flags.end(), [](int f) { return (f & O_ACCMODE) == O_RDONLY; });
}

// A song that is a FIFO: one that no one writes is empty, and no song, at
// once; one being written is read to its end.
TEST(FileSafety, ASongThatIsAFifo)
{
    struct FifoCase {
        const char* what;
        bool written;
    };
    const FifoCase cases[] = {{"no one writes it", false}, {"being written", true}};
    for (const FifoCase& c : cases) {
        SCOPED_TRACE(c.what);
        harness::TempDir dir;
        const fs::path fifo = dir.path() / "song.QOR";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        const std::string out = (dir.path().parent_path() / (dir.path().filename().string() + ".out")).string();
        // The writer holds it open for reading too, so that what it writes
        // waits in the FIFO until the run opens it.
        const int writer = c.written ? open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
        if (c.written) {
            ASSERT_GE(writer, 0);
            ASSERT_EQ(write(writer, small().song.data(), small().song.size()),
                      static_cast<ssize_t>(small().song.size()));
        }

        const pid_t child = harness::start_qormml(dir.path(), {"song"}, [&] {
            const int console = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(console, 1);
            dup2(console, 2);
        });
        if (c.written) {
            for (int tick = 0; tick < 1000 && !reads(child, fifo); ++tick) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(reads(child, fifo)) << "the run never opened the song";
            close(writer); // the end of the song
        }
        const int status = wait_at_most_10_s(child);
        const std::string console = harness::read_file(out);
        fs::remove(out);
        EXPECT_TRUE(fs::is_fifo(fifo)) << "the song is left as it was";
        fs::remove(fifo);

        if (c.written) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(console, small().console);
            EXPECT_EQ(harness::snapshot(dir.path()), (Snapshot{{"song.MML", small().mml}}));
        } else {
            EXPECT_EQ(status, 3);
            EXPECT_EQ(console, harness::banner() + harness::line(messages::not_a_qor_file) +
                                   harness::abnormal_termination);
            EXPECT_EQ(harness::snapshot(dir.path()), Snapshot{});
        }
    }
}

// The descriptor of a song under the test's lease, let go of when asked.
volatile sig_atomic_t leased_song = -1;

void let_go_of_lease(int)
{
    fcntl(leased_song, F_SETLEASE, F_UNLCK);
}

// A file server holds a lease on a file its clients have open (Samba's
// kernel oplocks, an NFS server's delegations), and lets go of it when
// another program opens the file: the song is read once the lease is let
// go of, as any program reads it, not refused because it was held.
TEST(FileSafety, ASongUnderALeaseIsReadOnceItIsLetGo)
{
    harness::TempDir dir;
    harness::write_file(dir.path() / "song.QOR", small().song);
    const int song = open((dir.path() / "song.QOR").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(song, 0);
    struct sigaction asked {};
    struct sigaction before {};
    asked.sa_handler = let_go_of_lease;
    asked.sa_flags = SA_RESTART; // the test's own waits go on
    sigemptyset(&asked.sa_mask);
    ASSERT_EQ(sigaction(SIGIO, &asked, &before), 0);
    leased_song = song;
    if (fcntl(song, F_SETLEASE, F_WRLCK) != 0) {
        const int error = errno;
        sigaction(SIGIO, &before, nullptr);
        close(song);
        GTEST_SKIP() << "no lease on this file system: " << std::strerror(error);
    }

    const ProgramRun run = harness::run_qormml(dir.path(), {"song"});
    sigaction(SIGIO, &before, nullptr);
    close(song);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, small().console);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(harness::snapshot(dir.path()), (Snapshot{{"song.MML", small().mml}, {"song.QOR", small().song}}));
}

// A network file system may report a failed write only when the file is
// closed: the new file is closed, and that checked, before it takes the
// name, so that the old file stays as it was, and a first run leaves
// nothing. Where the new file is made by its name, the close of the empty
// one made to see that the folder takes it fails first: refused before
// anything is converted.
TEST(FileSafety, AFailedCloseKeepsTheOldFile)
{
    if (!harness::can_inject_faults()) {
        GTEST_SKIP() << "no fault injection on this architecture";
    }
    if (harness::loads_shared_libraries(harness::command_under_test().front())) {
        GTEST_SKIP() << "the program under test loads shared libraries (a sanitizer's), which stop where a close fails";
    }
    const RunCase cases[] = {
        {"an old file, an unnamed new one", true, true, 255},
        {"no old file, an unnamed new one", false, true, 255},
        {"an old file, a named new one", true, false, 3},
        {"no old file, a named new one", false, false, 3},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        harness::TempDir dir;
        harness::write_file(dir.path() / "song.QOR", changes().song);
        if (c.old_file) {
            harness::write_file(dir.path() / "out.MML", old_mml);
        }
        const Snapshot before = harness::snapshot(dir.path());

        const auto run = harness::run_qormml(dir.path(), {"song.QOR", "out.MML"}, [&] {
            std::vector<harness::Fault> faults{{SYS_close, EIO}};
            if (!c.unnamed_files) {
                faults.push_back(no_unnamed_files);
            }
            harness::inject_faults(faults);
        });

        EXPECT_EQ(run.status, c.status);
        if (c.status == 255) {
            EXPECT_EQ(run.out,
                      changes().console + harness::write_failure("out.MML", std::strerror(EIO), c.old_file));
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.out, harness::banner() + harness::cannot_create("out.MML", std::strerror(EIO)));
            EXPECT_EQ(run.err, harness::abnormal_termination);
        }
        EXPECT_EQ(harness::snapshot(dir.path()), before);
    }
}

// A file system that cannot hold a mode, an owner or an attribute (FAT
// through FUSE answers fchmod with ENOSYS) is no reason to refuse the text:
// it is replaced without them. Any other error still stops the replacement.
TEST(FileSafety, WhatTheFileSystemCannotHoldIsLeftOut)
{
    if (!harness::can_inject_faults()) {
        GTEST_SKIP() << "no fault injection on this architecture";
    }
    struct HoldCase {
        const char* what;
        harness::Fault fault;
        bool replaced;
        fs::perms mode = fs::perms(0644); // the earlier file's; a new one gets 0644
    };
    const HoldCase cases[] = {
        {"fchmod, not implemented", {SYS_fchmod, ENOSYS}, true},
        {"fchmod, not supported", {SYS_fchmod, EOPNOTSUPP}, true},
        {"fchmod, a mode the medium cannot hold", {SYS_fchmod, EPERM}, true},
        {"fchown, not implemented", {SYS_fchown, ENOSYS}, true},
        {"flistxattr, not implemented", {SYS_flistxattr, ENOSYS}, true},
        {"fgetxattr, not implemented", {SYS_fgetxattr, ENOSYS}, true},
        {"fsetxattr, not implemented", {SYS_fsetxattr, ENOSYS}, true},
        {"fchmod, a failing disk", {SYS_fchmod, EIO}, false},
        // Left out, a mode would give others more than the earlier file.
        {"fchmod refused, a private earlier file", {SYS_fchmod, EPERM}, false, fs::perms(0600)},
        {"fchmod not implemented, a private earlier file", {SYS_fchmod, ENOSYS}, false, fs::perms(0600)},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.what);
        harness::TempDir dir;
        lay_out(dir.path(), small());
        const fs::path mml = dir.path() / "out.MML";
        // Another owner, to be given, and an attribute, to be copied.
        ASSERT_EQ(setxattr(mml.c_str(), "user.comment", "kept", 4, 0), 0) << std::strerror(errno);
        fs::permissions(mml, c.mode);
        if (running_as_root()) {
            ASSERT_EQ(chown(mml.c_str(), nobody, nobody), 0);
        }

        const auto run = harness::run_qormml(dir.path(), {"song.QOR", "out.MML"}, [&] {
            umask(022);
            harness::inject_faults({c.fault});
        });

        EXPECT_EQ(run.status, c.replaced ? 0 : 255);
        EXPECT_EQ(run.out, c.replaced ? small().console
                                      : small().console +
                                            harness::write_failure("out.MML", std::strerror(c.fault.error), true));
        EXPECT_EQ(fs::status(mml).permissions(), c.mode);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(harness::snapshot(dir.path()), with_mml(small().song, c.replaced ? small().mml : old_mml));
    }
}

} // namespace
