// The first pass: the durations it prints, the vote, and what it sets.

#include "support/console_text.hpp"
#include "support/in_process.hpp"

#include "driver/messages.hpp"

#include "support/case_name.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using namespace qormml;
using songs::Bytes;

// The console lines of the analysis for the given durations line and tally.
std::string dialogue(const std::string& durations, const std::string& tally, int tempo)
{
    return harness::line(messages::tempo_question) + durations + "\r\n" + harness::line(messages::tally) + tally +
           std::string(messages::tempo_before.cp932) + std::to_string(tempo) +
           std::string(messages::tempo_after.cp932) + "\r\n";
}

std::string analyse_events(const Bytes& events)
{
    return harness::analyse(songs::single_track_song(events));
}

TEST(Analysis, WorkedExample)
{
    const std::string console = analyse_events(songs::tempo_example_events());
    EXPECT_EQ(console, dialogue("24 24 96 12 36 120 24 ", "0 0 0 1 1 1 0 0 0 5 5 5 ", 130));
    EXPECT_EQ(song.tempo, 130);
    EXPECT_EQ(song.default_length, eighth_length);
    EXPECT_EQ(song.current_octave, 6);
}

struct VoteCase : harness::NamedCase {
    Bytes events;
    const char* durations;
    const char* tally; // bins 14 to 25
    int tempo;
    std::size_t default_length;
    int octave;
};

class Vote : public ::testing::TestWithParam<VoteCase> {};

TEST_P(Vote, PrintsAndSets)
{
    const VoteCase& c = GetParam();
    EXPECT_EQ(analyse_events(c.events), dialogue(c.durations, c.tally, c.tempo));
    EXPECT_EQ(song.tempo, c.tempo);
    EXPECT_EQ(song.default_length, c.default_length);
    EXPECT_EQ(song.current_octave, c.octave);
}

INSTANTIATE_TEST_SUITE_P(
    Analysis, Vote,
    ::testing::Values(
        VoteCase{"end byte first", {0xFF}, "", "0 0 0 0 0 0 0 0 0 0 0 0 ", 230, 8, 0},
        VoteCase{"one note of 25 ticks", {0x3C, 25, 0xFF}, "25 ", "0 0 0 0 0 0 0 0 0 0 1 1 ", 125, 4, 6},
        VoteCase{"51 ticks is double", {0x3C, 51, 0xFF}, "51 ", "0 0 0 0 0 0 0 0 0 0 1 1 ", 125, 6, 6},
        VoteCase{"52 ticks is triple", {0x3C, 52, 0xFF}, "52 ", "0 0 1 1 1 0 0 0 0 0 0 0 ", 187, 8, 6},
        VoteCase{"78 ticks is in no class", {0x3C, 78, 0xFF}, "78 ", "0 0 0 0 1 1 1 0 0 0 0 0 ", 166, 8, 6},
        VoteCase{"below 13 ticks no vote", {0x3C, 12, 0x3C, 0, 0xFF}, "12 0 ", "0 0 0 0 0 0 0 0 0 0 0 0 ", 230, 8, 6},
        VoteCase{"tie goes to the smaller bin", {0x3C, 16, 0x3C, 22, 0xFF}, "16 22 ", "0 1 1 1 0 0 0 1 1 1 0 0 ",
                 200, 4, 6},
        VoteCase{"bin 13 holds a tie against 14", {0x3C, 14, 0x3C, 20, 0xFF}, "14 20 ",
                 "1 1 0 0 0 1 1 1 0 0 0 0 ", 230, 4, 6},
        VoteCase{"plain and double tie", {0x3C, 20, 0x3C, 40, 0xFF}, "20 40 ", "0 0 0 0 0 2 2 2 0 0 0 0 ", 157,
                 6, 6},
        VoteCase{"rest merged whatever its length", {0x3C, 10, 0x80, 200, 0xFF}, "210 ",
                 "0 0 0 0 0 0 0 0 1 1 1 0 ", 136, 8, 6},
        VoteCase{"rest after rest merged", {0x80, 16, 0x80, 16, 0xFF}, "32 ", "0 1 1 1 0 0 0 0 0 0 0 0 ", 200, 6, 0},
        VoteCase{"only one rest merged", {0x3C, 16, 0x80, 16, 0x80, 16, 0xFF}, "32 16 ",
                 "0 2 2 2 0 0 0 0 0 0 0 0 ", 200, 6, 6},
        VoteCase{"first note after rests and timed bytes", {0x80, 24, 0x62, 24, 0x7F, 24, 0x3C, 24, 0x0C, 24, 0xFF},
                 "24 24 24 24 24 ", "0 0 0 0 0 0 0 0 0 5 5 5 ", 130, 4, 6},
        VoteCase{"changes and unconverted events are skipped", {0x85, 40, 0x87, 40, 0x90, 40, 0xFE, 0xFF, 40, 0x61, 24, 0xFF},
                 "24 ", "0 0 0 0 0 0 0 0 0 1 1 1 ", 130, 4, 9},
        // 511 is counted and voted after the walk, 512 votes as it comes:
        // both reduce to bin 25, and their votes add up.
        VoteCase{"votes on both sides of the counted durations add up",
                 {0x3C, 0xFF, 0xFF, 0x01, 0x3C, 0xFF, 0xFF, 0x02, 0xFF}, "511 512 ", "0 0 0 0 0 0 0 0 0 0 2 2 ", 125,
                 8, 6},
        VoteCase{"length beyond 16 bits printed whole",
                 [] {
                     Bytes events{0x3C};
                     events.insert(events.end(), 200, 0xFF);
                     events.insert(events.end(), {0x07, 0xFF});
                     return events;
                 }(),
                 "51007 ", "0 0 0 0 0 0 0 0 0 0 1 1 ", 125, 8, 6},
        // 87 FF takes the note byte 3C as the end of its "length"; 18 3C is
        // then read as a note of 60 ticks, and the 0xFF in the length of the
        // real note ends the walk.
        VoteCase{"out of step, ended by a 0xFF inside a length", {0x87, 0xFF, 0x3C, 0x18, 0x3C, 0xFF, 0x05, 0xFF},
                 "60 ", "0 0 0 0 0 1 1 1 0 0 0 0 ", 157, 8, 3},
        // The change's "length" swallows the end byte; the bytes after it are
        // never read.
        VoteCase{"out of step, past the end byte", {0x3C, 24, 0x87, 0xFF, 0xFF, 0x3C, 0x30, 0x80, 0x30, 0xFF},
                 "24 ", "0 0 0 0 0 0 0 0 0 1 1 1 ", 130, 4, 6},
        VoteCase{"out of step at the very end of the track", {0x3C, 24, 0x86, 0xFF, 0xFF}, "24 ",
                 "0 0 0 0 0 0 0 0 0 1 1 1 ", 130, 4, 6}),
    harness::NameByWhat());

// Every unit with its tempo and thresholds 0 to 11, as tabled for the format.
struct UnitRow {
    std::int32_t unit;
    std::int32_t tempo;
    std::array<std::int32_t, length_threshold_count> thresholds;
};
constexpr std::array<UnitRow, 13> unit_table{{
    {13, 230, {3, 5, 9, 11, 16, 22, 32, 45, 65, 91, 130, 182}},
    {14, 214, {4, 5, 9, 11, 18, 23, 35, 49, 70, 98, 140, 196}},
    {15, 200, {4, 6, 10, 12, 19, 25, 37, 52, 75, 105, 150, 210}},
    {16, 187, {4, 6, 11, 13, 20, 27, 40, 56, 80, 112, 160, 224}},
    {17, 176, {5, 6, 11, 14, 22, 28, 42, 59, 85, 119, 170, 238}},
    {18, 166, {5, 7, 12, 15, 23, 30, 45, 63, 90, 126, 180, 252}},
    {19, 157, {5, 7, 13, 16, 24, 32, 47, 66, 95, 133, 190, 266}},
    {20, 150, {6, 8, 14, 17, 26, 34, 50, 70, 100, 140, 200, 280}},
    {21, 142, {6, 8, 14, 17, 27, 35, 52, 73, 105, 147, 210, 294}},
    {22, 136, {6, 8, 15, 18, 28, 37, 55, 77, 110, 154, 220, 308}},
    {23, 130, {6, 9, 16, 19, 29, 39, 57, 80, 115, 161, 230, 322}},
    {24, 125, {7, 9, 16, 20, 31, 40, 60, 84, 120, 168, 240, 336}},
    {25, 120, {7, 10, 17, 21, 32, 42, 62, 87, 125, 175, 250, 350}},
}};

TEST(Analysis, ThresholdsForEveryUnit)
{
    for (const UnitRow& row : unit_table) {
        apply_unit(row.unit);
        EXPECT_EQ(song.tempo, row.tempo) << "unit " << row.unit;
        EXPECT_EQ(song.length_thresholds, row.thresholds) << "unit " << row.unit;
    }
}

TEST(Analysis, TheVoteSetsTheUnitsThresholds)
{
    // Notes of u and u + 1 ticks make u the only winner (bin 25 never can:
    // whatever votes for it votes for 24 too).
    for (const UnitRow& row : unit_table) {
        if (row.unit == 25) {
            continue;
        }
        const auto unit = static_cast<std::uint8_t>(row.unit);
        analyse_events({0x3C, unit, 0x3C, static_cast<std::uint8_t>(unit + 1), 0xFF});
        EXPECT_EQ(song.tempo, row.tempo) << "unit " << row.unit;
        EXPECT_EQ(song.length_thresholds, row.thresholds) << "unit " << row.unit;
    }
}

TEST(Analysis, ReductionMatchesRepeatedDivision)
{
    // The reduction as the editor's users know it: divide by 2, 3, 4, ...
    // until the quotient is at most 25.
    const auto by_division = [](std::int32_t duration) {
        std::int32_t bin = duration;
        std::int32_t k = 2;
        while (bin > 25) {
            bin = duration / k;
            ++k;
        }
        return DurationReduction{bin, k - 1};
    };
    for (std::int32_t duration = 13; duration <= 30000; ++duration) {
        const DurationReduction expected = by_division(duration);
        const DurationReduction reduced = reduce_duration(duration);
        ASSERT_EQ(reduced.bin, expected.bin) << duration;
        ASSERT_EQ(reduced.divisor, expected.divisor) << duration;
    }
    EXPECT_EQ(reduce_duration(1'733'745).bin, by_division(1'733'745).bin);
}

} // namespace
