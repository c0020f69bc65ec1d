// The second pass: the MML lines it writes and the note names it echoes.

#include "support/console_text.hpp"
#include "support/in_process.hpp"

#include "analysis/analyse_song.hpp"
#include "driver/messages.hpp"

#include "support/case_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qormml;
using songs::Bytes;

TEST(MmlWriter, WorkedExample)
{
    const auto result = harness::convert(songs::worked_example_song(songs::worked_example_events()));
    EXPECT_EQ(result.mml,
              "Play:t130 @3 v100 l8 o6;\r\n"
              "Play:v90cde2f16g8.@5o7c2.o5cr4o6c1c1c1c1;\r\n"
              "Play:c1a1.;\r\n");
    const std::string contents = harness::line(messages::contents);
    ASSERT_NE(result.console.find(contents), std::string::npos);
    EXPECT_EQ(result.console.substr(result.console.find(contents) + contents.size()), "cdefgccccccca");
}

TEST(MmlWriter, HeaderOfATrackWithoutNotes)
{
    const auto result = harness::convert(songs::song_file({songs::track(0, 255, {0x80, 0x18, 0xFF})}));
    EXPECT_EQ(result.mml, "Play:t130 @255 v0 l8 o0;\r\nPlay:r;\r\n");
}

TEST(MmlWriter, HeaderAloneForAnEmptyTrack)
{
    const auto result = harness::convert(songs::single_track_song({0xFF}));
    EXPECT_EQ(result.mml, "Play:t230 @1 v100 l2 o0;\r\n");
}

struct WriterCase : harness::NamedCase {
    Bytes events;
    const char* body; // the lines after the header
};

class Writer : public ::testing::TestWithParam<WriterCase> {};

// Converts with a fixed analysis result (unit 23, default length "8",
// octave 6), so each case shows the writer alone. Thresholds for unit 23:
// 6 9 16 19 29 39 57 80 115 161 230 322.
TEST_P(Writer, WritesTheBody)
{
    harness::load(songs::single_track_song(GetParam().events));
    apply_unit(23);
    song.default_length = 4;
    song.current_octave = 6;
    convert_track();
    EXPECT_EQ(harness::output().mml, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    MmlWriter, Writer,
    ::testing::Values(
        WriterCase{"nothing but the end", {0xFF}, ""},
        WriterCase{"suffix 0 past 14 units", {0x3C, 0xFF, 0x44, 0xFF}, "Play:c0;\r\n"},
        WriterCase{"longest whole note", {0x3C, 0xFF, 0x43, 0xFF}, "Play:c1.;\r\n"},
        WriterCase{"every suffix at its threshold",
                   {0x3C, 6, 0x3C, 9, 0x3C, 16, 0x3C, 19, 0x3C, 29, 0x3C, 39, 0x3C, 57, 0x3C, 80, 0x3C, 115, 0x3C, 161, 0xFF},
                   "Play:c32c32.c16c16.cc8.c4c4.c2c2.;\r\n"},
        WriterCase{"rest of d + 8 stays separate", {0x3C, 24, 0x80, 32, 0xFF}, "Play:cr8.;\r\n"},
        WriterCase{"rest of d + 7 is absorbed", {0x3C, 24, 0x80, 31, 0xFF}, "Play:c4;\r\n"},
        WriterCase{"rest after rest", {0x80, 24, 0x80, 2, 0xFF}, "Play:rr32;\r\n"},
        WriterCase{"rest after a tone change", {0x86, 5, 0x80, 2, 0xFF}, "Play:@5r32;\r\n"},
        WriterCase{"rest after a volume change", {0x87, 16, 0x80, 24, 0xFF}, "Play:v16r;\r\n"},
        WriterCase{"rest after an unconverted event", {0x62, 24, 0x80, 2, 0xFF}, "Play:r32;\r\n"},
        WriterCase{"unconverted events write nothing",
                   {0x62, 24, 0x7F, 24, 0x81, 24, 0x84, 24, 0x88, 24, 0xFE, 0xFF, 24, 0x3C, 24, 0xFF},
                   "Play:c;\r\n"},
        WriterCase{"only unconverted events", {0x62, 24, 0x90, 0xFF, 0x00, 0xFF}, ""},
        WriterCase{"parameters 0 and 255", {0x85, 0, 0x86, 0xFF, 0x87, 0, 0x87, 0xFF, 0xFF},
                   "Play:@0@255v0v255;\r\n"},
        WriterCase{"lowest and highest notes", {0x00, 24, 0x61, 24, 0x0B, 24, 0xFF}, "Play:o1co9c#o1b;\r\n"},
        WriterCase{"octave stated only on change", {0x3C, 24, 0x3E, 24, 0x48, 24, 0x47, 24, 0xFF},
                   "Play:cdo7co6b;\r\n"},
        WriterCase{"line of exactly 1000 ticks stays open", {0x3C, 0xFF, 0xFF, 0xFF, 0xEB, 0x3C, 24, 0x3C, 24, 0xFF},
                   "Play:c0c;\r\nPlay:c;\r\n"},
        WriterCase{"line of 1001 ticks is closed", {0x3C, 0xFF, 0xFF, 0xFF, 0xEC, 0x3C, 24, 0xFF},
                   "Play:c0;\r\nPlay:c;\r\n"},
        WriterCase{"a rest closes a line too", {0x80, 0xFF, 0xFF, 0xFF, 0xEC, 0x80, 24, 0xFF}, "Play:r0;\r\nPlay:r;\r\n"},
        WriterCase{"a change opening a line counts one tick",
                   {0x87, 64, 0x3C, 0xFF, 0xFF, 0xFF, 0xEB, 0x3C, 24, 0xFF}, "Play:v64c0;\r\nPlay:c;\r\n"},
        WriterCase{"a change inside a line counts nothing",
                   {0x3C, 24, 0x87, 64, 0x3C, 0xFF, 0xFF, 0xFF, 0xD3, 0x3C, 24, 0x3C, 24, 0xFF},
                   "Play:cv64c0c;\r\nPlay:c;\r\n"},
        WriterCase{"a change after a closed line opens the next",
                   {0x3C, 0xFF, 0xFF, 0xFF, 0xEC, 0x86, 9, 0x87, 50, 0xFF}, "Play:c0;\r\nPlay:@9v50;\r\n"},
        WriterCase{"the octave carries over to the next line",
                   {0x48, 0xFF, 0xFF, 0xFF, 0xEC, 0x48, 24, 0x3C, 24, 0xFF}, "Play:o7c0;\r\nPlay:co6c;\r\n"},
        WriterCase{"0-tick note opening a line", {0x3C, 0, 0x3C, 24, 0xFF}, "Play:c32c;\r\n"},
        WriterCase{"0-tick note and the end", {0x3C, 0, 0xFF}, "Play:c32;\r\n"},
        WriterCase{"0-tick rest and the end", {0x80, 0, 0xFF}, "Play:r32;\r\n"},
        WriterCase{"0-tick rest absorbed by a 0-tick note", {0x3C, 0, 0x80, 0, 0x80, 0, 0xFF}, "Play:c32r32;\r\n"},
        WriterCase{"0-tick note inside a line adds nothing",
                   {0x3C, 0xFF, 0xFF, 0xFF, 0xEB, 0x3C, 0, 0x3C, 1, 0x3C, 24, 0xFF}, "Play:c0c32c32;\r\nPlay:c;\r\n"}),
    harness::NameByWhat());

TEST(MmlWriter, EchoesEveryNoteNameAndNothingElse)
{
    harness::load(songs::single_track_song({0x00, 24, 0x80, 40, 0x87, 9, 0x01, 24, 0x0B, 24, 0x62, 3, 0x61, 5, 0xFF}));
    apply_unit(23);
    song.default_length = 4;
    convert_track();
    EXPECT_EQ(harness::output().console, harness::line(messages::contents) + "c" "c#" "b" "c#");
}

} // namespace
