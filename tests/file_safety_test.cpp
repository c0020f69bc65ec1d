// The MML file is the user's work: the real binary under a full disk, a file
// size limit, a reader that goes away, a closed standard output, concurrent
// runs, signals, links and permissions. Every case checks the status, the
// console and every file left in the folder: the old MML or the complete new
// one, never a mixture, a half file or a stray temporary file.

#include "support/console_text.hpp"
#include "support/run_program.hpp"

#include "driver/messages.hpp"
#include "song_builder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qormml;
using harness::Snapshot;
namespace fs = std::filesystem;

using harness::text;

const songs::Bytes& full_size(const std::string& name)
{
    static const std::vector<songs::NamedSong> all = songs::full_size_songs();
    for (const auto& song : all) {
        if (song.name == name) {
            return song.bytes;
        }
    }
    throw std::invalid_argument(name);
}

// A song and what a clean run on it prints and writes, as "out.MML".
struct Expected {
    std::string song;
    std::string console;
    std::string mml;
};

Expected expected_for(const std::string& song)
{
    harness::TempDir clean;
    harness::write_file(clean.path() / "song.QOR", song);
    const auto run = harness::run_qormml(clean.path(), {"song.QOR", "out.MML"});
    EXPECT_EQ(run.status, 0);
    return {song, run.out, harness::read_file(clean.path() / "out.MML")};
}

// Much MML for little console output: tone and volume changes echo nothing.
const Expected& changes()
{
    static const Expected expected = expected_for(text(full_size("full-changes")));
    return expected;
}

// More than one buffer of console output, handed on while the MML is written.
const Expected& short_notes()
{
    static const Expected expected = expected_for(text(full_size("full-short-notes")));
    return expected;
}

const Expected& small()
{
    static const Expected expected = expected_for(text(songs::worked_example_song(songs::worked_example_events())));
    return expected;
}

const std::string old_mml = "Play:t120 @1 v100 l4 o4;\r\nPlay:c d e, edited by hand;\r\n";

// A folder with the song and an MML file that holds the user's old text.
void lay_out(const fs::path& dir, const Expected& expected)
{
    harness::write_file(dir / "song.QOR", expected.song);
    harness::write_file(dir / "out.MML", old_mml);
}

Snapshot with_mml(const std::string& song, const std::string& mml)
{
    return {{"song.QOR", song}, {"out.MML", mml}};
}

bool running_as_root()
{
    return geteuid() == 0;
}

constexpr uid_t nobody = 65534;

// Root may write any file, so the permission cases run as "nobody" there,
// in a folder that user can enter.
void as_unprivileged_user()
{
    if (running_as_root() && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
        _exit(126);
    }
}

// Runs qormml as that user, from a copy of it that the user can reach.
harness::ProgramRun run_unprivileged(const fs::path& dir, const std::vector<std::string>& arguments,
                                     const harness::ChildSetup& setup = {})
{
    std::vector<std::string> command{harness::binary_for_any_user()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return harness::run_command(dir, command, [&] {
        if (setup) {
            setup();
        }
        as_unprivileged_user();
    });
}

TEST(FileSafety, FullDiskKeepsTheOldFileAndSaysWhy)
{
    harness::TempDir dir;
    const fs::path disk = dir.path() / "disk";
    fs::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=32k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    harness::write_file(dir.path() / "song.QOR", changes().song);
    harness::write_file(disk / "out.MML", old_mml);
    // Fill the disk, then leave less room than the MML needs.
    {
        const int filler = open((disk / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
        const std::string block(1024, 'x');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        const off_t full = lseek(filler, 0, SEEK_END);
        EXPECT_EQ(ftruncate(filler, full - 4096), 0);
        close(filler);
    }
    const Snapshot before = harness::snapshot(disk);

    const auto run = harness::run_qormml(disk, {(dir.path() / "song.QOR").string(), "out.MML"});
    const Snapshot after = harness::snapshot(disk);
    umount(disk.c_str());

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

TEST(FileSafety, AReaderThatGoesAwayDoesNotStopTheConversion)
{
    harness::TempDir dir;
    const std::string& song = short_notes().song;
    harness::write_file(dir.path() / "song.QOR", song);
    for (int round = 0; round < 200; ++round) {
        fs::remove(dir.path() / "out.MML");
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const pid_t child = harness::start_qormml(dir.path(), {"song.QOR", "out.MML"}, [&] {
            dup2(pipe_ends[1], 1);
            close(pipe_ends[0]);
            close(pipe_ends[1]);
        });
        close(pipe_ends[1]);
        char head[10];
        EXPECT_GT(read(pipe_ends[0], head, sizeof head), 0);
        close(pipe_ends[0]); // as `qormml song | head -c 10` does

        ASSERT_EQ(harness::wait_for(child), 0) << "round " << round;
        ASSERT_EQ(harness::snapshot(dir.path()), with_mml(song, short_notes().mml)) << "round " << round;
    }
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

TEST(FileSafety, ConcurrentRunsLeaveOneWholeFile)
{
    harness::TempDir dir;
    harness::write_file(dir.path() / "a.QOR", changes().song);
    harness::write_file(dir.path() / "b.QOR", small().song);
    const auto quiet = [] {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
    };
    for (int round = 0; round < 5; ++round) {
        fs::remove(dir.path() / "out.MML");
        std::vector<pid_t> runs;
        for (int i = 0; i < 100; ++i) {
            runs.push_back(harness::start_qormml(dir.path(), {i % 2 == 0 ? "a.QOR" : "b.QOR", "out.MML"}, quiet));
        }
        for (const pid_t run : runs) {
            EXPECT_EQ(harness::wait_for(run), 0) << "round " << round;
        }
        Snapshot files = harness::snapshot(dir.path());
        const std::string result = files["out.MML"];
        EXPECT_TRUE(result == changes().mml || result == small().mml)
            << "round " << round << ": " << result.size() << " bytes, a mixture";
        EXPECT_EQ(files.size(), 3U) << "round " << round << ": nothing but the songs and the MML";
    }
}

// A run stopped by `signal` after a random moment leaves the old file or
// the whole new one, and no other file. While a named new file exists every
// signal but SIGKILL is held back. Linux cannot put an unnamed file in the
// place of an existing one: the finished file is named, then moved over the
// old. A SIGKILL between those two calls, and only then, leaves it under
// that hidden name, whole, beside the untouched old file.
void stop_at_random_moments(int signal_number, const fs::path& folder)
{
    lay_out(folder, changes());
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> moment_us(0, 1500);
    int old_kept = 0;
    int left_named = 0;
    constexpr int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename() != "song.QOR") {
                fs::remove(entry.path());
            }
        }
        harness::write_file(folder / "out.MML", old_mml);
        const pid_t child = harness::start_qormml(folder, {"song.QOR", "out.MML"}, [] {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            const rlimit no_core{0, 0}; // SIGQUIT and SIGXCPU would leave one
            setrlimit(RLIMIT_CORE, &no_core);
        });
        std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
        kill(child, signal_number);
        harness::wait_for(child);

        Snapshot files = harness::snapshot(folder);
        const std::string result = files["out.MML"];
        ASSERT_TRUE(result == old_mml || result == changes().mml)
            << "round " << round << ": " << result.size() << " bytes, a half file";
        old_kept += result == old_mml ? 1 : 0;
        files.erase("song.QOR");
        files.erase("out.MML");
        if (signal_number == SIGKILL && files.size() == 1 && result == old_mml &&
            files.begin()->first.starts_with(".qormml-") && files.begin()->second == changes().mml) {
            ++left_named;
            continue;
        }
        ASSERT_TRUE(files.empty()) << "round " << round << ": a stray file " << files.begin()->first << ", "
                                   << files.begin()->second.size() << " bytes";
    }
    std::printf("%s, of %d runs: %d stopped before the old file was replaced, %d between naming the new one and "
                "moving it\n",
                strsignal(signal_number), rounds, old_kept, left_named);
}

// Every signal that stops a process by default, and SIGKILL.
const int stopping_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGKILL};

TEST(FileSafety, StoppedBySignalsAtRandomMoments)
{
    for (const int signal_number : stopping_signals) {
        SCOPED_TRACE(strsignal(signal_number));
        harness::TempDir dir;
        stop_at_random_moments(signal_number, dir.path());
    }
}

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

} // namespace
