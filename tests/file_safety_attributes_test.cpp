// Attribute keeping: what replaces the user's file keeps its owner, group,
// mode, access control list and extended attributes, as `sed -i` keeps
// them, and a new file gets what any new file in its folder gets.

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
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace qormml;
using namespace qormml::harness;
namespace fs = std::filesystem;

TEST(FileSafety, ReplacedFileKeepsItsPermissionBits)
{
    harness::TempDir dir;
    lay_out(dir.path(), small());
    fs::permissions(dir.path() / "out.MML", fs::perms(0640));

    const auto run = harness::run_qormml(dir.path(), {"song.QOR", "out.MML"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(fs::status(dir.path() / "out.MML").permissions(), fs::perms(0640));
    EXPECT_EQ(harness::snapshot(dir.path()), with_mml(small().song, small().mml));
}

// Mode 0660, the access control list `acl` and a comment: what a file
// replaced must keep.
void give_acl_and_comment(const fs::path& file, const std::string& acl)
{
    fs::permissions(file, fs::perms(0660));
    ASSERT_EQ(harness::run_tool({"setfacl", "-m", acl, file.string()}), 0);
    ASSERT_EQ(setxattr(file.c_str(), "user.comment", "hand edits", 10, 0), 0) << std::strerror(errno);
}

TEST(FileSafety, ReplacedFileKeepsOwnerModeAclAndAttributes)
{
    if (harness::find_tool("setfacl").empty()) {
        GTEST_SKIP() << "setfacl is not installed (apt-get install acl)";
    }
    harness::TempDir dir;
    lay_out(dir.path(), small());
    const fs::path mml = dir.path() / "out.MML";
    ASSERT_NO_FATAL_FAILURE(give_acl_and_comment(mml, "group::---,user:daemon:rw-,mask::rw-"));
    const Attributes before = attributes_of(mml);
    ASSERT_EQ(before.acl.substr(0, 5), std::string("\x02\0\0\0\x01", 5)) << "an access control list";

    const auto run = harness::run_qormml(dir.path(), {"song.QOR", "out.MML"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(attributes_of(mml), before);
    EXPECT_EQ(harness::snapshot(dir.path()), with_mml(small().song, small().mml));
}

// Set-user-ID and set-group-ID stay only with the owner and group they
// belong to: root keeps both, another user who may write the file cannot.
TEST(FileSafety, SetIdBitsStayOnlyWithTheirOwner)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "needs a file of another user's";
    }
    harness::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0777));
    lay_out(dir.path(), small());
    const fs::path mml = dir.path() / "out.MML";
    {
        ASSERT_EQ(chown(mml.c_str(), nobody, nobody), 0);
        ASSERT_EQ(chmod(mml.c_str(), 06777), 0);
        const Attributes before = attributes_of(mml);
        const auto run = harness::run_qormml(dir.path(), {"song.QOR", "out.MML"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(attributes_of(mml), before) << "replaced by root";
    }
    {
        ASSERT_EQ(chown(mml.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(mml.c_str(), 06777), 0);
        const auto run = run_unprivileged(dir.path(), {"song.QOR", "out.MML"});
        EXPECT_EQ(run.status, 0);
        const Attributes after = attributes_of(mml);
        EXPECT_EQ(after.owner, nobody);
        EXPECT_EQ(after.mode, 0777U) << "replaced by another user";
    }
    EXPECT_EQ(harness::snapshot(dir.path()), with_mml(small().song, small().mml));
}

// A new file in a folder with a default access control list gets what any
// new file made there gets.
TEST(FileSafety, ANewFileTakesTheFoldersDefaultAcl)
{
    if (harness::find_tool("setfacl").empty()) {
        GTEST_SKIP() << "setfacl is not installed (apt-get install acl)";
    }
    harness::TempDir dir;
    harness::write_file(dir.path() / "song.QOR", small().song);
    const fs::path shared = dir.path() / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(harness::run_tool({"setfacl", "-d", "-m", "u:daemon:rw,g::rw,o::-", shared.string()}), 0);
    const int made = open((shared / "made.MML").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(made, 0);
    close(made);

    const auto run = harness::run_qormml(shared, {"../song.QOR", "out.MML"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(attributes_of(shared / "out.MML"), attributes_of(shared / "made.MML"));
}

// A failing disk while the old file's attributes are read, or given to the
// new file: the replacement stops, and the old file stays byte for byte,
// with its access control list and attribute, and says why. Only what this
// process may not give, or the file system cannot hold, is left out.
TEST(FileSafety, AnErrorWhileCopyingAttributesStopsTheReplacement)
{
    if (harness::find_tool("setfacl").empty()) {
        GTEST_SKIP() << "setfacl is not installed (apt-get install acl)";
    }
    if (!harness::can_inject_faults()) {
        GTEST_SKIP() << "no fault injection on this architecture";
    }
    struct FaultCase {
        const char* call;
        harness::Fault fault;
        bool needs_root; // to replace a file of another user's
    };
    const FaultCase cases[] = {
        {"flistxattr", {SYS_flistxattr, EIO}, false},
        {"fgetxattr", {SYS_fgetxattr, EIO}, false},
        {"fchown", {SYS_fchown, EIO}, true},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.call);
        if (c.needs_root && !running_as_root()) {
            continue;
        }
        harness::TempDir dir;
        lay_out(dir.path(), small());
        const fs::path mml = dir.path() / "out.MML";
        ASSERT_NO_FATAL_FAILURE(give_acl_and_comment(mml, "u:nobody:rw-,g::---,m::rw-"));
        if (running_as_root()) {
            ASSERT_EQ(chown(mml.c_str(), nobody, nobody), 0);
        }
        const Attributes before = attributes_of(mml);

        const auto run = harness::run_qormml(dir.path(), {"song.QOR", "out.MML"},
                                             [&] { harness::inject_faults({c.fault}); });

        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.out, small().console + harness::write_failure("out.MML", std::strerror(EIO), true));
        EXPECT_EQ(attributes_of(mml), before);
        EXPECT_EQ(harness::snapshot(dir.path()), with_mml(small().song, harness::old_mml));
    }
}

} // namespace
