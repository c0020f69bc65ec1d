// The odd files found where users keep songs: a song that is a FIFO.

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

} // namespace
