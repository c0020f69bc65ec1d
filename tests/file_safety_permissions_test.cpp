// Permissions and writing in place: a file the user may not write, a song
// the user may not read, a folder that takes no new file, where the old file
// is written over in place only once the whole text surely fits.

#include "support/attributes.hpp"
#include "support/console_text.hpp"
#include "support/faults.hpp"
#include "support/file_systems.hpp"
#include "support/other_users.hpp"
#include "support/run_program.hpp"
#include "support/runs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace qormml;
using namespace qormml::harness;
namespace fs = std::filesystem;

TEST(FileSafety, ReadOnlyMmlIsRefusedAndKept)
{
    harness::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0777));
    lay_out(dir.path(), small());
    fs::permissions(dir.path() / "out.MML", fs::perms(0444));

    const auto run = run_unprivileged(dir.path(), {"song.QOR", "out.MML"});

    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, harness::banner() + harness::cannot_create("out.MML", "Permission denied"));
    EXPECT_EQ(run.err, harness::abnormal_termination);
    EXPECT_EQ(harness::snapshot(dir.path()), with_mml(small().song, old_mml));
}

TEST(FileSafety, FolderThatTakesNoNewFileIsWrittenInPlace)
{
    harness::TempDir dir;
    lay_out(dir.path(), small());
    fs::permissions(dir.path() / "out.MML", fs::perms(0666));
    fs::permissions(dir.path(), fs::perms(0555));

    const auto run = run_unprivileged(dir.path(), {"song.QOR", "out.MML"});
    fs::permissions(dir.path(), fs::perms(0755));

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, small().console);
    EXPECT_EQ(harness::snapshot(dir.path()), with_mml(small().song, small().mml));
}

// A folder the user may not write, holding an MML file the user may: the
// only way left is to write the old file in place, and only where the whole
// text surely fits. A file size limit below the text's size stops the run
// before the old file changes, size included.
TEST(FileSafety, InPlaceOnlyWhereTheWholeTextFits)
{
    ASSERT_GT(changes().mml.size(), 8192U);
    harness::TempDir dir;
    lay_out(dir.path(), changes());
    fs::permissions(dir.path() / "out.MML", fs::perms(0666));
    fs::permissions(dir.path(), fs::perms(0555));

    const auto run = run_unprivileged(dir.path(), {"song.QOR", "out.MML"}, [] {
        const rlimit file_size{8192, 8192}; // `ulimit -f 8`
        setrlimit(RLIMIT_FSIZE, &file_size);
    });
    const Snapshot after = harness::snapshot(dir.path());
    fs::permissions(dir.path(), fs::perms(0755));

    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, changes().console + harness::write_failure("out.MML", std::strerror(EFBIG), true));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(after, with_mml(changes().song, old_mml));
}

// In place where the room cannot be reserved (FUSE, some network file
// systems): the file first grows by zeros, and a full disk stops that. The
// run says that the earlier file is as it was only where cutting the zeros
// off again worked; where that failed too, the file is longer than it was.
TEST(FileSafety, InPlaceWithoutAReservationSaysKeptOnlyWhereItIs)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "mounting needs root";
    }
    if (!harness::can_inject_faults()) {
        GTEST_SKIP() << "no fault injection on this architecture";
    }
    ASSERT_GT(changes().mml.size(), 8192U);
    const harness::Fault no_reservation{SYS_fallocate, EOPNOTSUPP};
    struct CutCase {
        const char* what;
        std::vector<harness::Fault> faults;
        bool kept;
    };
    const CutCase cases[] = {
        {"the zeros cut off again", {no_reservation}, true},
        {"the cut failing too", {no_reservation, {SYS_ftruncate, EIO}}, false},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.what);
        harness::TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        const fs::path disk = dir.path() / "disk";
        const harness::Mount mount = harness::Mount::tmpfs(disk, "size=64k");
        if (!mount.why().empty()) {
            GTEST_SKIP() << mount.why();
        }
        harness::write_file(dir.path() / "song.QOR", changes().song);
        harness::write_file(disk / "out.MML", old_mml);
        fs::permissions(disk / "out.MML", fs::perms(0666));
        // Full, but for one block: less room than the text needs.
        harness::fill_leaving(disk / "filler", 4096);
        fs::permissions(disk, fs::perms(0555));
        const std::string filler = harness::read_file(disk / "filler");

        const auto run = run_unprivileged(disk, {(dir.path() / "song.QOR").string(), "out.MML"},
                                          [&] { harness::inject_faults(c.faults); });
        Snapshot after = harness::snapshot(disk);
        fs::permissions(disk, fs::perms(0755));

        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.out, changes().console + harness::write_failure("out.MML", std::strerror(ENOSPC), c.kept));
        EXPECT_EQ(after["filler"], filler);
        const std::string left = after["out.MML"];
        if (c.kept) {
            EXPECT_EQ(left, old_mml);
        } else {
            EXPECT_GT(left.size(), old_mml.size());
            EXPECT_EQ(left, old_mml + std::string(left.size() - old_mml.size(), '\0')) << "grown by zeros";
        }
        EXPECT_EQ(after.size(), 2U) << "no other file";
    }
}

// A new name in a folder the user may not write is refused at once.
TEST(FileSafety, NewFileInAFolderThatTakesNoneIsRefused)
{
    harness::TempDir dir;
    harness::write_file(dir.path() / "song.QOR", small().song);
    fs::permissions(dir.path(), fs::perms(0555));

    const auto run = run_unprivileged(dir.path(), {"song.QOR", "out.MML"});
    const Snapshot after = harness::snapshot(dir.path());
    fs::permissions(dir.path(), fs::perms(0755));

    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, harness::banner() + harness::cannot_create("out.MML", "Permission denied"));
    EXPECT_EQ(after, (Snapshot{{"song.QOR", small().song}}));
}

// A song that is there but that the user may not read.
TEST(FileSafety, UnreadableSongSaysWhy)
{
    harness::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    harness::write_file(dir.path() / "song.QOR", small().song);
    fs::permissions(dir.path() / "song.QOR", fs::perms(0));

    const auto run = run_unprivileged(dir.path(), {"song"});

    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, harness::banner() + harness::unreadable_song("song.QOR", "Permission denied"));
    EXPECT_EQ(run.err, harness::abnormal_termination);
}

// A file of another user's in a shared sticky folder cannot be replaced by
// a new one: written in place, where the user may write it, and said so
// before the conversion otherwise.
TEST(FileSafety, AnotherUsersFileInAStickyFolderIsWrittenInPlace)
{
    harness::TempDir dir;
    fs::permissions(dir.path(), fs::perms(01777));
    lay_out(dir.path(), small());
    fs::permissions(dir.path() / "out.MML", fs::perms(0666));
    if (!running_as_root()) {
        GTEST_SKIP() << "needs a file of another user's";
    }

    const auto run = run_unprivileged(dir.path(), {"song.QOR", "out.MML"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, small().console);
    EXPECT_EQ(attributes_of(dir.path() / "out.MML").owner, 0U) << "the same file, written in place";
    EXPECT_EQ(harness::snapshot(dir.path()), with_mml(small().song, small().mml));
}

} // namespace
