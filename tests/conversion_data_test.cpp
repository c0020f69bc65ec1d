// The conversion as data: the analysis's choices, the fit of every unit and
// track 0's events, against the tests' own reading of the song's bytes and
// against the MML text itself; and the unit chosen by hand.

#include "support/in_process.hpp"
#include "support/song_corpus.hpp"
#include "support/song_reading.hpp"

#include "analysis/analyse_song.hpp"
#include "driver/messages.hpp"
#include "mml/conversion_data.hpp"
#include "mml/mml_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qormml;
using songs::Bytes;

// Converts a song, with a unit chosen by hand where one is given; nothing
// where it is refused.
std::optional<harness::Conversion> convert(const Bytes& file, std::int32_t forced_unit = 0)
{
    try {
        return harness::convert(file, forced_unit);
    } catch (const harness::FatalExit&) {
        return std::nullopt;
    }
}

const ConversionData& describe()
{
    static const auto data = std::make_unique<ConversionData>();
    describe_conversion(*data);
    return *data;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 2;
    }
    return lines;
}

char kind_letter(EventKind kind)
{
    switch (kind) {
    case EventKind::note: return 'n';
    case EventKind::rest: return 'r';
    case EventKind::tone_change: return 't';
    case EventKind::volume_change: return 'v';
    default: return '?';
    }
}

// Checks the data of the song converted last against the tests' reading
// of its bytes and against its MML text.
void check_data(const std::string& name, const Bytes& file, const std::string& mml)
{
    SCOPED_TRACE(name);
    const ConversionData& data = describe();
    const auto expected = reading::writer_events(reading::tracks_of(file).at(0));

    EXPECT_EQ(data.tempo, 3000 / data.unit);
    EXPECT_EQ(data.default_length, length_names[song.default_length]);
    ASSERT_EQ(data.event_count, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ConvertedEvent& event = data.events[i];
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(kind_letter(event.written.kind), expected[i].kind);
        EXPECT_EQ(event.written.value, expected[i].value);
        EXPECT_EQ(event.written.ticks, expected[i].ticks);
        EXPECT_EQ(event.written.rest_ticks, expected[i].rest);
        EXPECT_EQ(event.start, expected[i].start);
        if (event.written.kind == EventKind::note || event.written.kind == EventKind::rest) {
            EXPECT_EQ(event.written.suffix, reading::suffix_of(expected[i].ticks + expected[i].rest, data.unit));
        }
    }
    for (const UnitFit& fit : data.fits) {
        EXPECT_EQ(fit.tempo, 3000 / fit.unit);
        EXPECT_EQ(fit.error(), reading::fit_error(expected, fit.unit)) << "unit " << fit.unit;
    }

    // Every body line is "Play:", the texts of its events in order, ";":
    // each event stands where its line and column say.
    const std::vector<std::string> lines = lines_of(mml);
    std::vector<std::string> rebuilt(lines.size());
    for (std::size_t i = 0; i < data.event_count; ++i) {
        const ConvertedEvent& event = data.events[i];
        ASSERT_GE(event.line, 2);
        ASSERT_LE(static_cast<std::size_t>(event.line), lines.size());
        std::string& line = rebuilt[static_cast<std::size_t>(event.line - 1)];
        if (line.empty()) {
            line = "Play:";
        }
        EXPECT_EQ(static_cast<std::size_t>(event.column), line.size()) << "event " << i;
        line += event.text.view();
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(rebuilt[i] + ";", lines[i]) << "line " << i + 1;
    }
}

TEST(ConversionData, WorkedExample)
{
    ASSERT_TRUE(convert(songs::worked_example_song(songs::worked_example_events())));
    const ConversionData& data = describe();
    EXPECT_EQ(data.unit, 23);
    EXPECT_EQ(data.tempo, 130);
    EXPECT_EQ(data.default_length, "8");
    EXPECT_EQ(data.thresholds, (LengthThresholds{6, 9, 16, 19, 29, 39, 57, 80, 115, 161, 230, 322}));
    // The durations 24 24 96 12 36 120 72 184 184 184 184 184 320: six
    // reduce to 24, five to 23, one (36) to 18; 12 casts no vote.
    std::array<std::int32_t, 27> bins{};
    bins[17] = bins[18] = bins[19] = 1;
    bins[22] = 5;
    bins[23] = bins[24] = 11;
    bins[25] = 6;
    EXPECT_EQ(data.vote.bins, bins);
    EXPECT_EQ(data.vote.plain, 2);         // 24 24
    EXPECT_EQ(data.vote.double_length, 1); // 36
    EXPECT_EQ(data.vote.triple_length, 1); // 72

    // v90 c d e2 f16 g8. @5 o7c2. o5c r4 o6c1 c1 c1 c1 / c1 a1.
    ASSERT_EQ(data.event_count, 16U);
    const ConvertedEvent& first = data.events[0];
    EXPECT_EQ(first.written.kind, EventKind::volume_change);
    EXPECT_EQ(first.written.value, 90);
    EXPECT_EQ(first.text.view(), "v90");
    EXPECT_EQ(first.line, 2);
    EXPECT_EQ(first.column, 5);
    const ConvertedEvent& high_c = data.events[7];
    EXPECT_EQ(high_c.text.view(), "o7c2.");
    EXPECT_EQ(high_c.written.ticks, 96);
    EXPECT_EQ(high_c.written.rest_ticks, 24);
    EXPECT_EQ(high_c.start, 24 + 24 + 96 + 12 + 36);
    EXPECT_EQ(high_c.written.suffix, 9); // "2."
    const ConvertedEvent& rest = data.events[9];
    EXPECT_EQ(rest.written.kind, EventKind::rest);
    EXPECT_EQ(rest.text.view(), "r4");
    EXPECT_EQ(data.events[14].line, 3);
    EXPECT_EQ(data.events[14].column, 5);
    EXPECT_EQ(data.events[15].text.view(), "a1.");
    EXPECT_EQ(data.events[15].start, 24 + 24 + 96 + 12 + 36 + 120 + 24 + 48 + 5 * 184);

    // Unit 23, "8" being 23 ticks: c 24 as "8" is off by 1, d too, e 96 as
    // "2" (92) by 4, f 12 as "16" (11.5) by 0.5, g 36 as "8." (34.5) by 1.5,
    // c 120 as "2." (138) by 18, c 24 by 1, r 48 as "4" (46) by 2, the five
    // c of 184 as "1" by 0, a 320 as "1." (276) by 44.
    EXPECT_EQ(data.fits[23 - 13].error(), 73.0);
}

TEST(ConversionData, FitCountsAZeroAsWrittenExactly)
{
    // 400 ticks is past the last threshold of every unit (350 at most), so
    // "0", and adds nothing; only the note of 13 ticks counts.
    ASSERT_TRUE(convert(songs::single_track_song({0x3C, 0xFF, 0x91, 0x3C, 13, 0xFF})));
    const ConversionData& data = describe();
    EXPECT_EQ(data.fits[0].error(), 0.0);  // unit 13: "8", 13 ticks
    EXPECT_EQ(data.fits[1].error(), 1.0);  // unit 14: "8", 14 ticks
    EXPECT_EQ(data.fits[12].error(), 0.5); // unit 25: "16", 12.5 ticks
    EXPECT_EQ(data.fits[12].error_eighths, 4);
}

TEST(ConversionData, LeavesTheSongStateAsItWas)
{
    const Bytes file = songs::worked_example_song(songs::worked_example_events());
    ASSERT_TRUE(convert(file));
    const std::int32_t octave = song.current_octave;
    const std::size_t cursor = song.cursor.offset();
    static_cast<void>(describe());
    EXPECT_EQ(song.current_octave, octave);
    EXPECT_EQ(song.cursor.offset(), cursor);

    // Before the writing, too: the MML file comes out the same.
    harness::analyse(file);
    static_cast<void>(describe());
    const std::string mml = harness::convert().mml; // before the song is converted again
    EXPECT_EQ(mml, convert(file)->mml);
}

TEST(ConversionData, AgreesWithTheSongsBytesOnEverySong)
{
    std::size_t converted = 0;
    for (const corpus::Song& each : corpus::songs_to_check()) {
        const auto result = convert(each.bytes);
        if (!result) {
            continue; // refused: there is nothing to describe
        }
        ++converted;
        check_data(each.name, each.bytes, result->mml);
    }
    EXPECT_GT(converted, 200U); // most of the generated songs load
}

TEST(ForcedUnit, TheVotesOwnChoiceGivesTheSameBytes)
{
    for (const corpus::Song& each : corpus::songs_to_check(100)) {
        const auto chosen = convert(each.bytes);
        if (!chosen) {
            continue;
        }
        const auto forced = convert(each.bytes, song.unit);
        ASSERT_TRUE(forced) << each.name;
        EXPECT_EQ(forced->console, chosen->console) << each.name;
        EXPECT_EQ(forced->mml, chosen->mml) << each.name;
    }
}

TEST(ForcedUnit, EveryUnitSetsTempoAndThresholdsAndNothingElse)
{
    const Bytes file = songs::worked_example_song(songs::worked_example_events());
    const auto chosen = convert(file);
    ASSERT_TRUE(chosen);
    const std::string tally = chosen->console.substr(0, chosen->console.rfind(messages::tempo_before.cp932));
    const std::string header = lines_of(chosen->mml).at(0);
    for (std::int32_t unit = smallest_unit; unit <= largest_unit; ++unit) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        const auto forced = convert(file, unit);
        ASSERT_TRUE(forced);
        EXPECT_EQ(song.unit, unit);
        EXPECT_EQ(song.tempo, 3000 / unit);
        const auto thresholds = reading::thresholds_of(unit);
        EXPECT_TRUE(std::equal(thresholds.begin(), thresholds.end(), song.length_thresholds.begin()));
        // The durations and the tally as counted, then the chosen tempo.
        EXPECT_EQ(forced->console.substr(0, tally.size()), tally);
        EXPECT_EQ(forced->console.substr(tally.size(), messages::tempo_before.cp932.size() + 3),
                  std::string(messages::tempo_before.cp932) + std::to_string(3000 / unit));
        // The header: the tempo follows; tone, volume, default length and
        // octave stay as the song gives them.
        EXPECT_EQ(lines_of(forced->mml).at(0),
                  "Play:t" + std::to_string(3000 / unit) + header.substr(header.find(' ')));
        check_data("worked example", file, forced->mml);
    }
}

TEST(ForcedUnit, OutsideTheRangeTheVoteChooses)
{
    const Bytes file = songs::worked_example_song(songs::worked_example_events());
    const auto chosen = convert(file);
    for (const std::int32_t unit : {-1, 12, 26, 1000}) {
        const auto forced = convert(file, unit);
        ASSERT_TRUE(forced);
        EXPECT_EQ(forced->mml, chosen->mml) << unit;
    }
}

TEST(ForcedUnit, DataOfEveryGeneratedSongForEveryUnit)
{
    for (const corpus::Song& each : corpus::songs_to_check(40)) {
        for (std::int32_t unit = smallest_unit; unit <= largest_unit; ++unit) {
            const auto result = convert(each.bytes, unit);
            if (!result) {
                break;
            }
            check_data(each.name + ", unit " + std::to_string(unit), each.bytes, result->mml);
        }
    }
}

} // namespace
