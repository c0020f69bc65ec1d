// The MML file is the user's work: the real binary under a full disk, a file
// size limit, a reader that goes away, a closed standard output, concurrent
// runs, signals, links and permissions. Every case checks the status, the
// console and every file left in the folder: the old MML or the complete new
// one, never a mixture, a half file or a stray temporary file.

#include "support/console_text.hpp"
#include "support/file_systems.hpp"
#include "support/run_program.hpp"

#include "driver/messages.hpp"
#include "song_builder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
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
    harness::TempDir consoles; // each run's own, to say why one failed
    harness::write_file(dir.path() / "a.QOR", changes().song);
    harness::write_file(dir.path() / "b.QOR", small().song);
    for (int round = 0; round < 5; ++round) {
        fs::remove(dir.path() / "out.MML");
        std::vector<pid_t> runs;
        for (int i = 0; i < 100; ++i) {
            const fs::path console = consoles.path() / std::to_string(i);
            runs.push_back(harness::start_qormml(dir.path(), {i % 2 == 0 ? "a.QOR" : "b.QOR", "out.MML"}, [console] {
                const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(out, 1);
                dup2(out, 2);
            }));
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const int status = harness::wait_for(runs[i]);
            const std::string console = harness::read_file(consoles.path() / std::to_string(i));
            EXPECT_EQ(status, 0) << "round " << round << ", run " << i << " ended: "
                << console.substr(console.size() > 120 ? console.size() - 120 : 0);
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
// that hidden name, whole, beside the untouched old file. Where the folder
// takes no unnamed file (`unnamed_files` false) the new file has its name
// from its making, and a SIGKILL then may leave any beginning of it.
// With `in_place`, the folder is one the user may not write, and the run,
// as another user, writes the old file in place.
void stop_at_random_moments(int signal_number, const fs::path& folder, bool unnamed_files = true,
                            bool in_place = false)
{
    lay_out(folder, changes());
    const auto start = [&] {
        std::vector<std::string> command =
            in_place ? std::vector<std::string>{harness::binary_for_any_user()} : harness::command_under_test();
        command.insert(command.end(), {"song.QOR", "out.MML"});
        if (in_place) {
            fs::permissions(folder / "out.MML", fs::perms(0666));
            fs::permissions(folder, fs::perms(0555));
        }
        return harness::start_command(folder, command, [in_place] {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            const rlimit no_core{0, 0}; // SIGQUIT and SIGXCPU would leave one
            setrlimit(RLIMIT_CORE, &no_core);
            if (in_place) {
                as_unprivileged_user();
            }
        });
    };
    // The moments span a whole run, measured here.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(harness::wait_for(start()), 0);
    const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::mt19937 random(20261220);
    std::uniform_int_distribution<long> moment_us(0, run_us.count() * 6 / 5);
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
        const pid_t child = start();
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
            files.begin()->first.starts_with(".qormml-") &&
            (unnamed_files ? files.begin()->second == changes().mml
                           : changes().mml.starts_with(files.begin()->second))) {
            ++left_named;
            continue;
        }
        ASSERT_TRUE(files.empty()) << "round " << round << ": a stray file " << files.begin()->first << ", "
                                   << files.begin()->second.size() << " bytes";
    }
    std::printf("%s, of %d runs: %d stopped before the old file was replaced, %d left a named new file\n",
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

// Written in place, the file is part old, part new for a moment: every
// signal but SIGKILL waits for it.
TEST(FileSafety, InPlaceStoppedBySignalsAtRandomMoments)
{
    for (const int signal_number : stopping_signals) {
        if (signal_number == SIGKILL) {
            continue;
        }
        SCOPED_TRACE(strsignal(signal_number));
        harness::TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        stop_at_random_moments(signal_number, dir.path(), true, true);
        fs::permissions(dir.path(), fs::perms(0755));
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
    const int filler = open((folder / "inode0").c_str(), O_WRONLY);
    const std::string block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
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

// Runs `body` in a child process as "nobody": for what another user of a
// shared folder does.
void as_another_user(const std::function<void()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        as_unprivileged_user();
        body();
        _exit(0);
    }
    ASSERT_EQ(harness::wait_for(child), 0);
}

// Sets a kernel setting for one test, and puts it back. The setting is the
// whole machine's: tests that change one take turns, in this run and in any
// other on the machine, through a lock of a file.
class KernelSetting {
public:
    KernelSetting(std::string path, const std::string& value)
        : lock_(open("/tmp/qormml-test-kernel-settings.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)),
          path_(std::move(path))
    {
        flock(lock_, LOCK_EX);
        old_ = harness::read_file(path_);
        harness::write_file(path_, value);
        ok_ = harness::read_file(path_) == value + "\n";
    }
    ~KernelSetting()
    {
        harness::write_file(path_, old_);
        close(lock_); // and the lock with it
    }
    KernelSetting(const KernelSetting&) = delete;
    KernelSetting& operator=(const KernelSetting&) = delete;
    bool ok() const { return ok_; }

private:
    int lock_;
    std::string path_;
    std::string old_;
    bool ok_ = false;
};

// What every attack on root in a shared folder needs: root, and the
// system's protection `setting` (of fs.) on for the test. "" where both
// are there, otherwise why not.
std::string attack_on_root(std::optional<KernelSetting>& protection, const std::string& setting)
{
    if (!running_as_root()) {
        return "the attack is on root";
    }
    protection.emplace("/proc/sys/fs/" + setting, "1");
    return protection->ok() ? "" : "cannot turn on fs." + setting + " here";
}

// A folder that every user may write, sticky as /tmp is, inside `dir`.
fs::path make_shared_folder(const fs::path& dir)
{
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    fs::permissions(dir, fs::perms(0755));
    fs::permissions(shared, fs::perms(01777));
    return shared;
}

// Another user plants a link in a shared sticky folder, to a file of
// root's. The kernel refuses to follow it for root, and so does qormml.
TEST(FileSafety, PlantedLinkInASharedFolderIsRefused)
{
    std::optional<KernelSetting> protection;
    if (const std::string why = attack_on_root(protection, "protected_symlinks"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    harness::TempDir dir;
    const fs::path shared = make_shared_folder(dir.path());
    const fs::path secret = dir.path() / "secret";
    harness::write_file(secret, "root's own\n");
    fs::permissions(secret, fs::perms(0600));
    harness::write_file(dir.path() / "song.QOR", small().song);
    as_another_user([&] { static_cast<void>(symlink(secret.c_str(), (shared / "victim.MML").c_str())); });
    ASSERT_TRUE(fs::is_symlink(shared / "victim.MML"));

    const auto run = harness::run_qormml(shared, {"../song.QOR", "victim.MML"});

    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, harness::banner() + harness::cannot_create("victim.MML", "Permission denied"));
    EXPECT_EQ(harness::read_file(secret), "root's own\n");
    EXPECT_EQ(harness::snapshot(shared), (Snapshot{{"victim.MML", "link to " + secret.string()}}));
}

// Names that the earlier version derived from the target and its process
// number, planted by another user for the coming process numbers, as links
// to a file of the victim's: the run neither fails nor follows them.
TEST(FileSafety, PlantedHiddenNamesChangeNothing)
{
    harness::TempDir dir;
    lay_out(dir.path(), small());
    harness::write_file(dir.path() / "victim", "keep me\n");
    const long last_pid = std::stol(harness::read_file("/proc/sys/kernel/ns_last_pid"));
    for (long pid = last_pid + 1; pid <= last_pid + 100; ++pid) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = ".out.MML.qormml-" + std::to_string(pid) + "-" + std::to_string(attempt);
            fs::create_symlink("victim", dir.path() / name);
        }
    }
    Snapshot expected = harness::snapshot(dir.path());
    expected["out.MML"] = small().mml;

    const auto run = harness::run_qormml(dir.path(), {"song.QOR", "out.MML"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, small().console);
    EXPECT_EQ(harness::snapshot(dir.path()), expected);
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

// A name that leads to one of the process's own streams, in any spelling, is
// written as that stream: `>> build.log` keeps the log's earlier lines. (A
// name needs a "." to be used as it is: "/dev/stdout" would become
// "/dev/stdout.MML".)
TEST(FileSafety, StreamNamesAreWrittenAsStreams)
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

        const auto run = harness::run_qormml(dir.path(), {"song.QOR", c.name}, [&] {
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

// The owner, group, mode, access control list and extended attributes of
// what the user replaces, as `sed -i` keeps them.
struct Attributes {
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string acl;
    std::string comment;
    bool operator==(const Attributes&) const = default;
};

std::string extended_attribute(const fs::path& file, const char* name)
{
    std::array<char, 1024> value{};
    const ssize_t size = getxattr(file.c_str(), name, value.data(), value.size());
    return size < 0 ? std::string("none: ") + std::strerror(errno) : std::string(value.data(), static_cast<std::size_t>(size));
}

Attributes attributes_of(const fs::path& file)
{
    struct stat status {};
    EXPECT_EQ(stat(file.c_str(), &status), 0);
    return {status.st_uid, status.st_gid, status.st_mode & 07777, extended_attribute(file, "system.posix_acl_access"),
            extended_attribute(file, "user.comment")};
}

std::ostream& operator<<(std::ostream& out, const Attributes& a)
{
    return out << "owner " << a.owner << ", group " << a.group << ", mode " << std::oct << a.mode << std::dec
               << ", ACL of " << a.acl.size() << " bytes, comment \"" << a.comment << "\"";
}

TEST(FileSafety, ReplacedFileKeepsOwnerModeAclAndAttributes)
{
    if (harness::find_tool("setfacl").empty()) {
        GTEST_SKIP() << "setfacl is not installed (apt-get install acl)";
    }
    harness::TempDir dir;
    lay_out(dir.path(), small());
    const fs::path mml = dir.path() / "out.MML";
    fs::permissions(mml, fs::perms(0660));
    ASSERT_EQ(harness::run_tool({"setfacl", "-m", "group::---,user:daemon:rw-,mask::rw-", mml.string()}), 0);
    ASSERT_EQ(setxattr(mml.c_str(), "user.comment", "hand edits", 10, 0), 0) << std::strerror(errno);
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

// Another user keeps putting a link at a name that is not there, and
// taking it away again, while root runs: the link is never followed
// without the system's leave, whatever the moment.
TEST(FileSafety, ALinkPlantedDuringTheRunIsNeverFollowed)
{
    std::optional<KernelSetting> protection;
    if (const std::string why = attack_on_root(protection, "protected_symlinks"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    harness::TempDir dir;
    const fs::path shared = make_shared_folder(dir.path());
    fs::create_directory(dir.path() / "private");
    const fs::path aim = dir.path() / "private" / "made-by-root";
    harness::write_file(dir.path() / "song.QOR", small().song);
    const fs::path planted = shared / "out.MML";
    const pid_t planter = fork();
    if (planter == 0) {
        as_unprivileged_user();
        for (;;) {
            static_cast<void>(symlink(aim.c_str(), planted.c_str()));
            static_cast<void>(unlink(planted.c_str()));
        }
    }
    int refused = 0;
    constexpr int runs = 300;
    for (int run_number = 0; run_number < runs; ++run_number) {
        const auto run = harness::run_qormml(shared, {"../song.QOR", "out.MML"});
        refused += run.status == 3 ? 1 : 0;
        EXPECT_TRUE(run.status == 0 || run.status == 3) << run.status;
        if (fs::is_regular_file(fs::symlink_status(planted))) {
            fs::remove(planted);
        }
    }
    kill(planter, SIGKILL);
    harness::wait_for(planter);
    std::printf("of %d runs against a planted link: %d refused\n", runs, refused);
    EXPECT_FALSE(fs::exists(aim));
}

// A FIFO another user made in a shared folder is refused, as the system
// refuses it to a shell's redirection, instead of waiting for its reader.
TEST(FileSafety, AFifoPlantedInASharedFolderIsRefused)
{
    std::optional<KernelSetting> protection;
    if (const std::string why = attack_on_root(protection, "protected_fifos"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    harness::TempDir dir;
    const fs::path shared = make_shared_folder(dir.path());
    harness::write_file(dir.path() / "song.QOR", small().song);
    as_another_user([&] { static_cast<void>(mkfifo((shared / "out.MML").c_str(), 0666)); });

    const auto run = harness::run_qormml(shared, {"../song.QOR", "out.MML"}, [] { alarm(20); });

    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, harness::banner() + harness::cannot_create("out.MML", "Permission denied"));
}

// A song open on an inherited descriptor, named as the MML file through
// /dev/fd: refused where it can be read, and where it cannot.
TEST(FileSafety, ASongOnAnInheritedDescriptorIsNeverWritten)
{
    harness::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    harness::write_file(dir.path() / "song.QOR", small().song);
    harness::write_file(dir.path() / "victim.QOR", changes().song);
    fs::permissions(dir.path() / "victim.QOR", fs::perms(0600));
    const fs::path victim = dir.path() / "victim.QOR";
    struct InheritedCase {
        int flags;
        std::string out;
    };
    const InheritedCase cases[] = {
        {O_RDWR, harness::banner() + harness::line(messages::mml_name_is_a_song)},
        {O_WRONLY, harness::banner() + harness::cannot_create("/dev/fd/./3", "Permission denied")},
    };
    for (const InheritedCase& c : cases) {
        const auto run = run_unprivileged(dir.path(), {"song.QOR", "/dev/fd/./3"}, [&] {
            const int song_file = open(victim.c_str(), c.flags);
            dup2(song_file, 3);
        });
        EXPECT_EQ(run.status, 3) << c.flags;
        EXPECT_EQ(run.out, c.out) << c.flags;
    }
    EXPECT_EQ(harness::read_file(victim), changes().song);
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
// made: the new text of a private file never reaches them.
TEST_F(WithoutUnnamedFiles, TheNewFileIsNeverReadableByOthers)
{
    lay_out(folder(), small());
    fs::permissions(folder() / "out.MML", fs::perms(0600));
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
        inotify_add_watch(events, watched.c_str(), IN_CREATE | IN_MOVED_TO);
        int opened = 0;
        static_cast<void>(write(ready[1], &opened, 1));
        std::array<pollfd, 2> waits{pollfd{events, POLLIN, 0}, pollfd{stop[0], POLLIN, 0}};
        while (poll(waits.data(), waits.size(), -1) > 0 && waits[1].revents == 0) {
            alignas(inotify_event) std::array<char, 4096> buffer{};
            const ssize_t size = read(events, buffer.data(), buffer.size());
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                const int file = open((watched / event->name).c_str(), O_RDONLY | O_NONBLOCK);
                if (file >= 0 && std::string_view(event->name) != "song.QOR") {
                    ++opened;
                }
                if (file >= 0) {
                    close(file);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        static_cast<void>(write(ready[1], &opened, sizeof opened));
        _exit(0);
    }
    close(ready[1]);
    close(stop[0]);
    char started = 0;
    ASSERT_EQ(read(ready[0], &started, 1), 1);

    constexpr int runs = 200;
    for (int round = 0; round < runs; ++round) {
        harness::write_file(folder() / "out.MML", old_mml);
        const auto run = harness::run_qormml(folder(), {"song.QOR", "out.MML"});
        ASSERT_EQ(run.status, 0) << "round " << round;
    }
    close(stop[1]);
    int opened = -1;
    EXPECT_EQ(read(ready[0], &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
    close(ready[0]);
    harness::wait_for(watcher);
    std::printf("another user opened %d of the files made in %d runs\n", opened, runs);
    EXPECT_EQ(opened, 0);
}

TEST_F(WithoutUnnamedFiles, StoppedBySignalsAtRandomMoments)
{
    for (const int signal_number : stopping_signals) {
        SCOPED_TRACE(strsignal(signal_number));
        stop_at_random_moments(signal_number, folder(), false);
    }
}

} // namespace
