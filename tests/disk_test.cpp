// The disk calls that put the MML file in place, in the test's own process,
// with the file at the name changed between the look-up and the end, as the
// user or another program may change it while a song is converted.

#include "support/case_name.hpp"
#include "support/run_program.hpp"

#include "driver/disk.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using namespace qormml;
namespace fs = std::filesystem;

const std::string song = "Qcr and the rest of a song";
const std::string old_text = "Play:c d e, edited by hand;\r\n";
const std::string new_text = "Play:t130 @3 v100 l8 o6;\r\n";

struct MeanwhileCase {
    const char* what;
    bool existing;   // an MML file was there at the look-up
    bool in_place;   // written over in place rather than replaced
    std::function<void(const fs::path&)> meanwhile;
    int error;
    std::string left; // what the name holds at the end
};

void PrintTo(const MeanwhileCase& c, std::ostream* out)
{
    *out << c.what;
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
    MmlTarget target;
    ASSERT_EQ(disk::look_up(mml.string(), target), 0);
    if (c.existing) {
        ASSERT_EQ(disk::open_old_file(target), 0);
        target.replaces = true;
    }
    if (!c.in_place) {
        ASSERT_EQ(disk::try_new_file(target), 0);
    }
    c.meanwhile(mml);

    bool touched = false;
    const int error = c.in_place ? disk::write_in_place(target, new_text, touched) : disk::put_new_file(target, new_text);
    disk::release(target);

    EXPECT_EQ(error, c.error) << std::strerror(error);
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

INSTANTIATE_TEST_SUITE_P(
    Disk, Meanwhile,
    ::testing::Values(
        MeanwhileCase{"nothing changes", true, false, [](const fs::path&) {}, 0, new_text},
        MeanwhileCase{"a song saved over the old file", true, false, save_song_over, EEXIST, song},
        MeanwhileCase{"a song put in the old file's place", true, false, put_song_in_place, EEXIST, song},
        MeanwhileCase{"another run's file put in its place", true, false, other_text_in_place, 0, new_text},
        MeanwhileCase{"a song made at a new name", false, false, save_song_over, EEXIST, song},
        MeanwhileCase{"a song saved over a file written in place", true, true, save_song_over, EEXIST, song},
        MeanwhileCase{"nothing changes, in place", true, true, [](const fs::path&) {}, 0, new_text}),
    harness::NameByWhat());

} // namespace
