// Out of room: a full disk, no free inode, a file size limit. The run says
// why, and the old MML file stays byte for byte as it was; a new name is
// left with nothing.

#include "support/case_name.hpp"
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

// A file size limit with room for the console but not for the MML: the run
// says why, an earlier file stays as it was, and a new name is left with
// nothing, its message speaking of no earlier file.
struct SizeLimitCase : harness::NamedCase {
    const char* mml_name;
    bool earlier_file; // out.MML holds the user's old text
    rlim_t limit;
};

class FileSizeLimit : public ::testing::TestWithParam<SizeLimitCase> {};

TEST_P(FileSizeLimit, SaysWhyAndLeavesNoPartOfTheText)
{
    const SizeLimitCase& c = GetParam();
    ASSERT_LT(changes().console.size() + 200, c.limit);
    ASSERT_GT(changes().mml.size(), c.limit);
    harness::TempDir dir;
    lay_out(dir.path(), changes());
    if (!c.earlier_file) {
        fs::remove(dir.path() / "out.MML");
    }

    const auto run = harness::run_qormml(dir.path(), {"song.QOR", c.mml_name}, [&] {
        const rlimit file_size{c.limit, c.limit};
        setrlimit(RLIMIT_FSIZE, &file_size);
    });

    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out,
              changes().console + harness::write_failure(c.mml_name, std::strerror(EFBIG), c.earlier_file));
    EXPECT_EQ(run.err, "");
    const Snapshot left = c.earlier_file ? with_mml(changes().song, old_mml) : Snapshot{{"song.QOR", changes().song}};
    EXPECT_EQ(harness::snapshot(dir.path()), left);
}

INSTANTIATE_TEST_SUITE_P(
    FileSafety, FileSizeLimit,
    ::testing::Values(SizeLimitCase{"keeps the old file", "out.MML", true, 8000},
                      SizeLimitCase{"on a new name leaves nothing", "new.MML", false, 8192}),
    harness::NameByWhat());

} // namespace
