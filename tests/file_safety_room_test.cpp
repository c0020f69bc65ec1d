// Out of room: a full disk, no free inode, a file size limit. The run says
// why, and the old MML file stays byte for byte as it was; a new name is
// left with nothing.

#include "support/console_text.hpp"
#include "support/file_systems.hpp"
#include "support/other_users.hpp"
#include "support/run_program.hpp"
#include "support/runs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace qormml;
using namespace qormml::harness;
namespace fs = std::filesystem;

TEST(FileSafety, FullDiskKeepsTheOldFileAndSaysWhy)
{
    harness::TempDir dir;
    const fs::path disk = dir.path() / "disk";
    const harness::Mount mount = harness::Mount::tmpfs(disk, "size=32k");
    if (!mount.why().empty()) {
        GTEST_SKIP() << mount.why();
    }
    harness::write_file(dir.path() / "song.QOR", changes().song);
    harness::write_file(disk / "out.MML", old_mml);
    // Fill the disk, then leave less room than the MML needs.
    harness::fill_leaving(disk / "filler", 4096);
    const Snapshot before = harness::snapshot(disk);

    const auto run = harness::run_qormml(disk, {(dir.path() / "song.QOR").string(), "out.MML"});
    const Snapshot after = harness::snapshot(disk);

    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, changes().console + harness::write_failure("out.MML", "No space left on device", true));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(after, before);
}

TEST(FileSafety, FileSizeLimitKeepsTheOldFileAndSaysWhy)
{
    // Room for the console but not for the MML.
    const rlim_t limit = 8000;
    ASSERT_LT(changes().console.size() + 200, limit);
    ASSERT_GT(changes().mml.size(), limit);
    harness::TempDir dir;
    lay_out(dir.path(), changes());

    const auto run = harness::run_qormml(dir.path(), {"song.QOR", "out.MML"}, [&] {
        const rlimit file_size{limit, limit};
        setrlimit(RLIMIT_FSIZE, &file_size);
    });

    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, changes().console + harness::write_failure("out.MML", std::strerror(EFBIG), true));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(harness::snapshot(dir.path()), with_mml(changes().song, old_mml));
}

// Fills a file system: its inodes with empty files, then its blocks.
void fill_up(const fs::path& folder)
{
    for (int i = 0;; ++i) {
        const int file = open((folder / ("inode" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (file < 0) {
            break;
        }
        close(file);
    }
    harness::fill_leaving(folder / "inode0", 0);
}

// No inode left, and no block: no new file can be made, and the run says so
// before it writes anything. Nothing is written over the old file.
TEST(FileSafety, NoFreeInodeIsRefusedAndTheOldFileKept)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "mounting needs root";
    }
    for (const char* kind : {"tmpfs", "ext4"}) {
        SCOPED_TRACE(kind);
        harness::TempDir dir;
        const fs::path disk = dir.path() / "disk";
        const harness::Mount mount = std::string(kind) == "tmpfs" ? harness::Mount::tmpfs(disk, "size=256k,nr_inodes=4")
                                                                 : harness::Mount::ext4(disk, 1024, 16);
        if (!mount.why().empty()) {
            std::printf("%s skipped: %s\n", kind, mount.why().c_str());
            continue;
        }
        harness::write_file(dir.path() / "song.QOR", changes().song);
        harness::write_file(disk / "out.MML", old_mml);
        fill_up(disk);
        const Snapshot before = harness::snapshot(disk);

        const auto run = harness::run_qormml(disk, {(dir.path() / "song.QOR").string(), "out.MML"});

        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, harness::banner() + harness::cannot_create("out.MML", "No space left on device"));
        EXPECT_EQ(run.err, harness::abnormal_termination);
        EXPECT_EQ(harness::snapshot(disk), before);
    }
}

// A file size limit and a new name: the message speaks of no earlier file.
TEST(FileSafety, FileSizeLimitOnANewNameLeavesNothing)
{
    harness::TempDir dir;
    harness::write_file(dir.path() / "song.QOR", changes().song);

    const auto run = harness::run_qormml(dir.path(), {"song.QOR", "new.MML"}, [] {
        const rlimit file_size{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &file_size);
    });

    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, changes().console + harness::write_failure("new.MML", std::strerror(EFBIG), false));
    EXPECT_EQ(harness::snapshot(dir.path()), (Snapshot{{"song.QOR", changes().song}}));
}

} // namespace
