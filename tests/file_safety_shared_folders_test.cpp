// Attacks in shared folders: another user plants links, FIFOs and names
// where root runs, or hands a song over on an inherited descriptor. Nothing
// is followed or written that the system itself would not allow.

#include "support/console_text.hpp"
#include "support/kernel_settings.hpp"
#include "support/other_users.hpp"
#include "support/run_program.hpp"
#include "support/runs.hpp"
#include "driver/messages.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace qormml;
using namespace qormml::harness;
namespace fs = std::filesystem;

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
// /dev/fd: refused where it can be read, and where it cannot. Only a run
// that root hands over to nobody cannot read it; any other run may open
// the song again, its owner's, and knows it for a song.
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
        {O_WRONLY, harness::banner() + (running_as_root()
                                             ? harness::cannot_create("/dev/fd/./3", "Permission denied")
                                             : harness::line(messages::mml_name_is_a_song))},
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

} // namespace
