// Names: no song is ever replaced, whatever the shell makes of a command
// line; a name that leads to one of the process's own streams is written as
// that stream; the longest name works; a closed standard output cannot end
// up in the MML file.

#include "support/console_text.hpp"
#include "support/file_systems.hpp"
#include "support/other_users.hpp"
#include "support/run_program.hpp"
#include "support/runs.hpp"
#include "driver/messages.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <sched.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace qormml;
using namespace qormml::harness;
namespace fs = std::filesystem;

TEST(FileSafety, ShellGlobOfSongsReplacesNoSong)
{
    harness::TempDir dir;
    const std::string songs_before[] = {small().song, changes().song, small().song};
    Snapshot before;
    for (const char* name : {"A.QOR", "B.QOR", "C.QOR"}) {
        harness::write_file(dir.path() / name, songs_before[before.size()]);
        before[name] = songs_before[before.size()];
    }
    const auto run = harness::run_shell(dir.path(), "qormml *.QOR");

    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, harness::banner() + harness::line(messages::mml_name_is_a_song));
    EXPECT_EQ(run.err, harness::abnormal_termination);
    EXPECT_EQ(harness::snapshot(dir.path()), before);
}

// The batch conversions the manual page gives, run by a shell as written
// there: every song converted, each MML beside its song.
TEST(FileSafety, TheManualsBatchConversionsConvertEverySong)
{
    const std::string loop = "for f in *.QOR; do qormml \"$f\"; done";
    const std::string find = "find . -name '*.QOR' -execdir sh -c 'qormml \"${1#./}\"' sh {} \\;";
    for (const std::string& script : {loop, find}) {
        harness::TempDir dir;
        fs::create_directories(dir.path() / "more" / "deeper");
        harness::write_file(dir.path() / "A.QOR", small().song);
        harness::write_file(dir.path() / "B.QOR", changes().song);
        harness::write_file(dir.path() / "more" / "deeper" / "C.QOR", small().song);
        const auto run = harness::run_shell(dir.path(), script);
        EXPECT_EQ(run.status, 0) << script;
        Snapshot expected{
            {"A.QOR", small().song},
            {"A.MML", small().mml},
            {"B.QOR", changes().song},
            {"B.MML", changes().mml},
            {"more", "folder"},
            {"more/deeper", "folder"},
            {"more/deeper/C.QOR", small().song},
        };
        if (script == find) {
            expected["more/deeper/C.MML"] = small().mml;
        }
        EXPECT_EQ(harness::snapshot(dir.path()), expected) << script;
    }
}

// The longest name a folder allows works every time, not only once.
TEST(FileSafety, TheLongestNameWorksAgainAndAgain)
{
    harness::TempDir dir;
    harness::write_file(dir.path() / "song.QOR", small().song);
    const std::string name = std::string(NAME_MAX - 4, 'n') + ".MML";
    for (int run_number = 0; run_number < 3; ++run_number) {
        const auto run = harness::run_qormml(dir.path(), {"song.QOR", name});
        EXPECT_EQ(run.status, 0) << "run " << run_number;
        EXPECT_EQ(run.out, small().console) << "run " << run_number;
        EXPECT_EQ(harness::snapshot(dir.path()), (Snapshot{{"song.QOR", small().song}, {name, small().mml}}));
    }
}

// Runs qormml, behind the words of `prefix` where there are any, with each
// name that leads to one of its own streams as the MML name: written as that
// stream, `>> build.log` keeps the log's earlier lines.
void check_stream_names(const std::vector<std::string>& prefix)
{
    struct StreamCase {
        const char* name;
        int descriptor;
    };
    const StreamCase cases[] = {
        {"/dev/./stdout", 1}, {"/proc/self/fd/./1", 1}, {"/dev/fd/./1", 1}, {"/proc/thread-self/fd/./1", 1},
        {"/dev/./stderr", 2}, {"/proc/self/fd/./2", 2},
    };
    const std::string earlier = "earlier lines of the log\n";
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        harness::TempDir dir;
        harness::write_file(dir.path() / "song.QOR", small().song);
        harness::write_file(dir.path() / "build.log", earlier);
        const fs::path log = dir.path() / "build.log";
        std::vector<std::string> command = prefix;
        for (const std::string& word : harness::command_under_test()) {
            command.push_back(word);
        }
        command.insert(command.end(), {"song.QOR", c.name});

        const auto run = harness::run_command(dir.path(), command, [&] {
            const int appended = open(log.c_str(), O_WRONLY | O_APPEND);
            dup2(appended, c.descriptor);
            close(appended);
        });

        EXPECT_EQ(run.status, 0);
        if (c.descriptor == 1) {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(harness::read_file(log), earlier + small().console + small().mml);
        } else {
            EXPECT_EQ(run.out, small().console);
            EXPECT_EQ(harness::read_file(log), earlier + small().mml);
        }
        EXPECT_EQ(harness::snapshot(dir.path()).size(), 2U) << "the song and the log, no other file";
    }
}

// A name that leads to one of the process's own streams, in any spelling, is
// written as that stream. (A name needs a "." to be used as it is:
// "/dev/stdout" would become "/dev/stdout.MML".)
TEST(FileSafety, StreamNamesAreWrittenAsStreams)
{
    check_stream_names({});
}

// In a PID namespace whose /proc is the parent's (`unshare -pf` without
// --mount-proc, as some sandboxes run), the process is 1 to itself and
// another number to /proc: its own streams are still its own.
TEST(FileSafety, StreamNamesInAPidNamespaceAreWrittenAsStreams)
{
    const std::string unshare = harness::find_tool("unshare");
    if (unshare.empty() || !harness::running_as_root() || harness::testing_windows_build()) {
        GTEST_SKIP() << "needs unshare (util-linux), root and a Linux build";
    }
    check_stream_names({unshare, "--pid", "--fork"});
}

// A descriptor that is not open, or open only for reading, cannot be
// written; the run says so before it converts.
TEST(FileSafety, StreamNamesThatCannotBeWrittenAreRefused)
{
    harness::TempDir dir;
    harness::write_file(dir.path() / "song.QOR", small().song);
    for (const char* name : {"/proc/self/fd/./0", "/dev/fd/./9"}) {
        const auto run = harness::run_qormml(dir.path(), {"song.QOR", name});
        EXPECT_EQ(run.status, 3) << name;
        EXPECT_EQ(run.out, harness::banner() + harness::cannot_create(name, "Bad file descriptor")) << name;
    }
    EXPECT_EQ(harness::snapshot(dir.path()), (Snapshot{{"song.QOR", small().song}}));
}

TEST(FileSafety, AClosedStandardOutputCannotReachTheMml)
{
    harness::TempDir dir;
    lay_out(dir.path(), short_notes());

    const auto run = harness::run_qormml(dir.path(), {"song.QOR", "out.MML"}, [] { close(1); });

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(harness::snapshot(dir.path()), with_mml(short_notes().song, short_notes().mml));
}

// Standard input and output closed where no null device can be opened (a
// bare chroot or container, here a /dev of its own with nothing in it): no
// file of the run takes their place, and the MML file holds exactly its
// text.
TEST(FileSafety, ClosedStandardStreamsWithoutANullDevice)
{
    if (!harness::running_as_root() || harness::testing_windows_build()) {
        GTEST_SKIP() << "needs root, for a /dev of its own, and a Linux build";
    }
    harness::TempDir dir;
    harness::write_file(dir.path() / "song.QOR", short_notes().song);

    const auto run = harness::run_qormml(dir.path(), {"song.QOR", "new.MML"}, [] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
            _exit(125);
        }
        close(0);
        close(1);
    });

    if (run.status == 125) {
        // A chroot's "/" is no mount point to make private, and a tmpfs on a
        // /dev shared with the machine's would reach the machine's too.
        GTEST_SKIP() << "cannot mount a /dev of its own here";
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(harness::snapshot(dir.path()),
              (Snapshot{{"song.QOR", short_notes().song}, {"new.MML", short_notes().mml}}));
}

// A link to the MML file in a folder deeper than the longest path the
// system takes in one piece (PATH_MAX): the link is followed a folder at a
// time, as the system follows it, and the file behind it replaced. The
// folders are reached through two links, each shorter than PATH_MAX.
TEST(FileSafety, ALinkIntoAFolderDeeperThanPathMax)
{
    harness::TempDir dir;
    harness::write_file(dir.path() / "song.QOR", small().song);
    const auto chain = [](char letter) {
        fs::path folders;
        for (int depth = 0; depth < 11; ++depth) {
            folders /= std::string(200, letter) + std::to_string(depth);
        }
        return folders;
    };
    fs::create_directories(dir.path() / chain('a'));
    fs::create_directory_symlink(chain('a'), dir.path() / "first");
    fs::create_directories(dir.path() / "first" / chain('b'));
    fs::create_directory_symlink(chain('b'), dir.path() / "first" / "second");
    const fs::path deep = dir.path() / "first" / "second";
    ASSERT_GT((dir.path() / chain('a') / chain('b')).string().size(), std::size_t{PATH_MAX});
    harness::write_file(deep / "real.MML", harness::old_mml);
    fs::create_symlink("first/second/real.MML", dir.path() / "out.MML");

    const auto run = harness::run_qormml(dir.path(), {"song.QOR", "out.MML"});
    std::vector<std::string> in_deep;
    for (const auto& entry : fs::directory_iterator(deep)) {
        in_deep.push_back(entry.path().filename().string());
    }
    const std::string mml = harness::read_file(dir.path() / "out.MML");
    const bool still_a_link = fs::is_symlink(dir.path() / "out.MML");
    // Too deep for std::filesystem to remove.
    EXPECT_EQ(harness::run_tool({"rm", "-r", "-f", dir.path().string()}), 0);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, small().console);
    EXPECT_EQ(mml, small().mml);
    EXPECT_TRUE(still_a_link);
    EXPECT_EQ(in_deep, std::vector<std::string>{"real.MML"});
}

} // namespace
