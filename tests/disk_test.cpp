// The MML file as the run keeps it, in the test's own process, with the
// file at the name changed between the look-up and the end, as the user or
// another program may change it while a song is converted.

#include "support/case_name.hpp"
#include "support/other_users.hpp"
#include "support/run_program.hpp"

#include "driver/mml_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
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
    bool kept;        // the run may say that the earlier file is as it was
    std::string left; // what the name holds at the end
};

// What the run's MML file ends in: the error, and whether the earlier file
// is said to be as it was, as one number a child process can end with.
int put_in_place_with(const MeanwhileCase& c, const fs::path& mml)
{
    MmlFile file;
    int error = 0;
    if (file.prepare(mml.string(), (mml.parent_path() / "song.QOR").string(), error) != MmlFile::Refusal::none) {
        return 1000 + error;
    }
    if ((file.writing() == Writing::in_place) != c.in_place) {
        return 2000;
    }
    c.meanwhile(mml);
    bool kept = false;
    error = file.put_in_place(new_text, kept);
    return error + (kept ? 100 : 0);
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
            _exit(put_in_place_with(c, mml) & 0xFF);
        }
        outcome = harness::wait_for(child);
        fs::permissions(dir.path(), fs::perms(0755));
    }

    EXPECT_EQ(outcome % 100, c.error) << std::strerror(outcome % 100);
    EXPECT_EQ(outcome / 100 == 1, c.kept);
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
        MeanwhileCase{"nothing changes", true, false, nothing, 0, false, new_text},
        MeanwhileCase{"a song saved over the old file", true, false, save_song_over, EEXIST, false, song},
        MeanwhileCase{"a song put in the old file's place", true, false, put_song_in_place, EEXIST, false, song},
        MeanwhileCase{"another run's file put in its place", true, false, other_text_in_place, 0, false, new_text},
        MeanwhileCase{"a song made at a new name", false, false, save_song_over, EEXIST, false, song},
        MeanwhileCase{"a song saved over a file written in place", true, true, save_song_over, EEXIST, false, song},
        MeanwhileCase{"nothing changes, in place", true, true, nothing, 0, false, new_text}),
    harness::NameByWhat());

} // namespace
