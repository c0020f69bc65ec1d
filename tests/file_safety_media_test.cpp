// The odd files and file systems found where users keep songs: a song that
// is a FIFO, a file system that cannot hold a mode or an attribute, one
// that reports a failed write only when the file is closed, an append-only
// folder. The old MML file is replaced whole or kept as it was, and nothing
// else is left behind.

#include "support/console_text.hpp"
#include "support/faults.hpp"
#include "support/file_systems.hpp"
#include "support/other_users.hpp"
#include "support/run_program.hpp"
#include "support/runs.hpp"

#include <gtest/gtest.h>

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
    struct stat wanted {};
    if (stat(file.c_str(), &wanted) != 0) {
        return false;
    }
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", ignored)) {
        struct stat held {};
        struct stat link {}; // its mode is the descriptor's: no writing
        if (stat(entry.path().c_str(), &held) == 0 && held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino &&
            lstat(entry.path().c_str(), &link) == 0 && (link.st_mode & S_IWUSR) == 0) {
            return true;
        }
    }
    return false;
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
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.what);
        harness::TempDir dir;
        lay_out(dir.path(), small());
        const fs::path mml = dir.path() / "out.MML";
        // Another owner, to be given, and an attribute, to be copied.
        ASSERT_EQ(setxattr(mml.c_str(), "user.comment", "kept", 4, 0), 0) << std::strerror(errno);
        if (running_as_root()) {
            ASSERT_EQ(chown(mml.c_str(), nobody, nobody), 0);
        }

        const auto run = harness::run_qormml(dir.path(), {"song.QOR", "out.MML"},
                                             [&] { harness::inject_faults({c.fault}); });

        EXPECT_EQ(run.status, c.replaced ? 0 : 255);
        EXPECT_EQ(run.out, c.replaced ? small().console
                                      : small().console + harness::write_failure("out.MML", std::strerror(EIO), true));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(harness::snapshot(dir.path()), with_mml(small().song, c.replaced ? small().mml : old_mml));
    }
}

} // namespace
