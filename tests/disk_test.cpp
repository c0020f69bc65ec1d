// The MML file as the run keeps it, in the test's own process, with the
// file at the name changed between the look-up and the end, as the user or
// another program may change it while a song is converted.

#include "support/case_name.hpp"
#include "support/other_users.hpp"
#include "support/run_program.hpp"

#include "driver/mml_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <unistd.h>

namespace {

using namespace qormml;
namespace fs = std::filesystem;

const std::string song = "Qcr and the rest of a song";
const std::string old_text = "Play:c d e, edited by hand;\r\n";
const std::string new_text = "Play:t130 @3 v100 l8 o6;\r\n";

struct MeanwhileCase : harness::NamedCase {
    bool existing; // an MML file was there at the look-up
    bool in_place; // in a folder that takes no new file, so written over in place
    std::function<void(const fs::path&)> meanwhile;
    int error;
    std::string left; // what the name holds at the end
};

// What the run's MML file ends in, as an exit status a child process can end
// with: put_in_place()'s error number, all of which lie below these.
constexpr int prepare_refused = 201;
constexpr int another_way_of_writing = 202;
// A failure said to leave the earlier file as it was, where every case here
// fails because that file was changed or never there.
constexpr int said_kept = 203;

int put_in_place_with(const MeanwhileCase& c, const fs::path& mml)
{
    MmlFile file;
    int error = 0;
    if (file.prepare(mml.string(), (mml.parent_path() / "song.QOR").string(), error) != MmlFile::Refusal::none) {
        std::fprintf(stderr, "prepare refused: %s\n", std::strerror(error));
        return prepare_refused;
    }
    if ((file.writing() == Writing::in_place) != c.in_place) {
        return another_way_of_writing;
    }
    c.meanwhile(mml);
    bool kept = false;
    error = file.put_in_place(new_text, kept);
    if (error != 0 && kept) {
        std::fprintf(stderr, "said kept after: %s\n", std::strerror(error));
        return said_kept;
    }
    return error;
}

std::string outcome_name(int outcome)
{
    switch (outcome) {
    case prepare_refused:
        return "prepare refused";
    case another_way_of_writing:
        return "another way of writing";
    case said_kept:
        return "the earlier file said to be kept";
    default:
        return std::strerror(outcome);
    }
}

class Meanwhile : public ::testing::TestWithParam<MeanwhileCase> {};

TEST_P(Meanwhile, TheNameIsLookedAtAgain)
{
    const MeanwhileCase& c = GetParam();
    harness::TempDir dir;
    const fs::path mml = dir.path() / "out.MML";
    if (c.existing) {
        harness::write_file(mml, old_text);
    }
    int outcome = 0;
    if (!c.in_place) {
        outcome = put_in_place_with(c, mml);
    } else {
        // A folder this user may not write, with a file the user may.
        fs::permissions(dir.path(), fs::perms(0555));
        fs::permissions(mml, fs::perms(0666));
        const pid_t child = fork();
        if (child == 0) {
            harness::as_unprivileged_user();
            _exit(put_in_place_with(c, mml));
        }
        outcome = harness::wait_for(child);
        fs::permissions(dir.path(), fs::perms(0755));
    }

    EXPECT_EQ(outcome, c.error) << outcome_name(outcome);
    EXPECT_EQ(harness::read_file(mml), c.left);
    EXPECT_EQ(harness::snapshot(dir.path()).size(), 1U) << "no other file";
}

void save_song_over(const fs::path& file)
{
    harness::write_file(file, song); // into the same file, as an editor saving in place does
}

void put_song_in_place(const fs::path& file)
{
    harness::write_file(file.string() + ".new", song);
    fs::rename(file.string() + ".new", file);
}

void other_text_in_place(const fs::path& file)
{
    harness::write_file(file.string() + ".new", "another run's text");
    fs::rename(file.string() + ".new", file);
}

void nothing(const fs::path&) {}

INSTANTIATE_TEST_SUITE_P(
    Disk, Meanwhile,
    ::testing::Values(
        MeanwhileCase{"nothing changes", true, false, nothing, 0, new_text},
        MeanwhileCase{"a song saved over the old file", true, false, save_song_over, EEXIST, song},
        MeanwhileCase{"a song put in the old file's place", true, false, put_song_in_place, EEXIST, song},
        MeanwhileCase{"another run's file put in its place", true, false, other_text_in_place, 0, new_text},
        MeanwhileCase{"a song made at a new name", false, false, save_song_over, EEXIST, song},
        MeanwhileCase{"a song saved over a file written in place", true, true, save_song_over, EEXIST, song},
        MeanwhileCase{"nothing changes, in place", true, true, nothing, 0, new_text}),
    harness::NameByWhat());

// The new file's calls come once each and in their order, and none after
// one failed: any other use is the program's own mistake, stopped where it
// is made rather than left to touch the disk.
TEST(NewFileDeathTest, RefusesACallOutOfOrder)
{
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are compiled out (NDEBUG)";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    harness::TempDir dir;
    const ProtectedFiles none{0, [](std::span<const std::uint8_t>) { return false; }};
    Target target;
    ASSERT_EQ(look_up((dir.path() / "out.MML").string(), none, target), 0);
    EXPECT_DEATH(
        {
            NewFile file;
            file.write(new_text);
        },
        "write\\(\\) follows make\\(\\)");
    EXPECT_DEATH(
        {
            NewFile file;
            if (file.make(target) == 0 && file.write(new_text) == 0 && file.take_attributes(target) == 0 &&
                file.commit(target) == 0) {
                file.commit(target);
            }
        },
        "commit\\(\\) follows take_attributes\\(\\)");

    // A folder gone since the look-up takes no new file.
    const fs::path gone = dir.path() / "gone";
    fs::create_directory(gone);
    Target in_gone;
    ASSERT_EQ(look_up((gone / "out.MML").string(), none, in_gone), 0);
    fs::remove(gone);
    EXPECT_DEATH(
        {
            NewFile file;
            if (file.make(in_gone) != 0) {
                file.write(new_text);
            }
        },
        "write\\(\\) follows make\\(\\)");
#endif
}

// One saved signal mask serves every guard: a second guard while one lives
// would put back the first one's mask too early.
TEST(SignalGuardDeathTest, RefusesASecondWhileOneLives)
{
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are compiled out (NDEBUG)";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const SignalGuard outer;
            const SignalGuard inner;
        },
        "signal guards never nest");
    {
        const SignalGuard one;
    }
    const SignalGuard after; // one after another is the rule
#endif
}

} // namespace
