// The suggested eighth: the example song, small songs that show each part
// of the rule, and songs written as a person writes them.

#include "support/in_process.hpp"
#include "support/written_songs.hpp"

#include "analysis/analyse_song.hpp"
#include "mml/conversion_data.hpp"

#include "support/case_name.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace qormml;
using songs::Bytes;

// Notes of these lengths, one after another (note 60, one-byte lengths).
Bytes notes(std::initializer_list<int> lengths)
{
    Bytes events;
    for (const int length : lengths) {
        events.push_back(0x3C);
        written::put_length(events, length);
    }
    events.push_back(0xFF);
    return events;
}

UnitSuggestion suggestion_for(const Bytes& file)
{
    harness::convert(file);
    return suggest_unit();
}

TEST(Suggestion, TheExampleSongsOwnEighth)
{
    std::ifstream in(std::filesystem::path(QORMML_SOURCE_DIR) / "examples" / "TWINKLE.QOR", std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const UnitSuggestion suggestion = suggestion_for(file);
    // Quarters of 44 + 4 and halves of 88 + 8 ticks: an eighth of 24, where
    // the vote, with a tie of 23, 24 and 25, takes 23.
    EXPECT_EQ(song.unit, 23);
    EXPECT_EQ(suggestion.unit, 24);
    EXPECT_EQ(suggestion.tempo, 125);
    EXPECT_EQ(suggestion.durations, 43); // six phrases of seven notes, and the last rest
    EXPECT_EQ(suggestion.exact, suggestion.durations);
    EXPECT_EQ(suggestion.points[24 - 13], 0);
    // 16 writes every one of them exactly too, as dotted values: more points.
    EXPECT_GT(suggestion.points[16 - 13], 0);
}

struct SuggestionCase : harness::NamedCase {
    Bytes events;
    std::int32_t unit;
    std::int32_t durations;
    std::int32_t triplets = 0;
};

class SuggestionCases : public testing::TestWithParam<SuggestionCase> {};

TEST_P(SuggestionCases, Suggests)
{
    const SuggestionCase& c = GetParam();
    const UnitSuggestion suggestion = suggestion_for(songs::single_track_song(c.events));
    EXPECT_EQ(suggestion.unit, c.unit);
    EXPECT_EQ(suggestion.tempo, 3000 / c.unit);
    EXPECT_EQ(suggestion.durations, c.durations);
    EXPECT_EQ(suggestion.triplets, c.triplets);
    EXPECT_EQ(suggestion.exact + suggestion.near + suggestion.off, suggestion.durations);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, SuggestionCases,
    testing::Values(
        // 48 is a quarter of 24 and a dotted quarter of 16; the quarter wins.
        SuggestionCase{"quarters and halves", notes({48, 48, 96, 48, 48, 96}), 24, 6},
        // The rest after a note is read with it.
        SuggestionCase{"quarters played short",
                       {0x3C, 44, 0x80, 4, 0x3E, 44, 0x80, 4, 0x40, 88, 0x80, 8, 0x3C, 46, 0x80, 2, 0xFF}, 24, 4},
        // Sixteenths of an eighth of 13 are 6 and 7 ticks in turn.
        SuggestionCase{"sixteenths of an odd eighth", notes({6, 7, 6, 7, 13, 26, 13, 13}), 13, 8},
        SuggestionCase{"dotted quarters and eighths", notes({48, 16, 48, 16, 32, 64}), 16, 6},
        // 16 is an eighth triplet of 24; the sixteenths of 12 say 24.
        SuggestionCase{"triplets among sixteenths", notes({16, 16, 16, 12, 12, 24, 48, 48}), 24, 8, 3},
        SuggestionCase{"a tick of jitter", notes({48, 49, 47, 48, 96, 24, 25, 48}), 24, 8},
        SuggestionCase{"tones and volumes between", {0x87, 100, 0x3C, 40, 0x86, 3, 0x3E, 20, 0x3E, 20, 0xFF}, 20, 3},
        // 600 ticks is past what the analysis counts one by one.
        SuggestionCase{"a duration past 511 ticks", notes({40, 40, 600, 20, 20}), 20, 4},
        // 1 tick is no value of any eighth: all score alike, and the tie
        // goes to the largest.
        SuggestionCase{"nothing any eighth writes", notes({1, 1}), 25, 2},
        // With nothing to read, the vote's unit.
        SuggestionCase{"no duration at all", {0x87, 100, 0xFF}, 13, 0}),
    harness::NameByWhat{});

TEST(Suggestion, LeavesTheSongStateAsItWas)
{
    const Bytes file = songs::worked_example_song(songs::worked_example_events());
    const harness::Conversion plain = harness::convert(file);

    harness::load(file);
    static_cast<void>(suggest_unit());
    analyse_song();
    const std::size_t cursor = song.cursor.offset();
    const std::int32_t octave = song.current_octave;
    static_cast<void>(suggest_unit());
    EXPECT_EQ(song.cursor.offset(), cursor);
    EXPECT_EQ(song.current_octave, octave);
    const harness::Conversion converted = harness::convert();
    EXPECT_EQ(converted.console, plain.console);
    EXPECT_EQ(converted.mml, plain.mml);
}

// The durations read are those the analysis prints, and its vote the same.
TEST(Suggestion, ReadsTheDurationsTheAnalysisPrints)
{
    written::SongWriter writer(4);
    for (const written::Kind& kind : written::all_kinds()) {
        const written::WrittenSong written = writer.song(kind, 19);
        const harness::Conversion conversion = harness::convert(written.file);
        const TimedDurations durations = read_durations();
        EXPECT_EQ(durations.vote.bins, song.vote.bins);
        EXPECT_EQ(durations.vote.plain, song.vote.plain);

        // The analysis's second line: the durations, each followed by a blank.
        const std::size_t from = conversion.console.find("\r\n") + 2;
        std::istringstream printed(conversion.console.substr(from, conversion.console.find("\r\n", from) - from));
        std::array<std::int32_t, counted_durations> counts{};
        std::int32_t read = 0;
        for (int d = 0; printed >> d;) {
            if (d > 0 && d < counted_durations) {
                ++counts[static_cast<std::size_t>(d)];
                ++read;
            }
        }
        EXPECT_EQ(durations.counts, counts) << kind.name();
        EXPECT_EQ(suggest_unit().durations, read) << kind.name();
    }
}

// Songs of every kind, with every eighth: the song's own eighth, or on songs
// with triplets one that writes it as closely, for at least 99.5 % of each
// kind. (bench/suggestion_accuracy measures more of them.)
TEST(Suggestion, FindsTheEighthOfSongsWrittenAsAPersonWritesThem)
{
    written::SongWriter writer(2026);
    const auto data = std::make_unique<ConversionData>();
    constexpr int per_kind = 260; // 20 of each eighth
    for (const written::Kind& kind : written::all_kinds()) {
        int right = 0;
        for (int i = 0; i < per_kind; ++i) {
            const auto eighth = static_cast<std::int32_t>(smallest_unit + i % static_cast<int>(unit_count));
            const written::WrittenSong written = writer.song(kind, eighth);
            harness::convert(written.file);
            describe_conversion(*data);
            const std::int32_t unit = suggest_unit().unit;
            const auto error = [&](std::int32_t u) {
                return data->fits[static_cast<std::size_t>(u - smallest_unit)].error_eighths;
            };
            right += unit == eighth || (kind.triplets && error(unit) <= error(eighth)) ? 1 : 0;
        }
        EXPECT_GE(right * 1000, per_kind * 995) << kind.name() << ": " << right << " of " << per_kind;
    }
}

} // namespace
