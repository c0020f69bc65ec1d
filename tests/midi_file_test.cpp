// MIDI files in both timings, read back by the tests' own reader and
// compared with the events the tests read from the song's bytes.

#include "support/in_process.hpp"
#include "support/song_corpus.hpp"
#include "support/song_reading.hpp"

#include "analysis/analyse_song.hpp"
#include "midi/midi_file.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qormml;
using songs::Bytes;

// Loads and analyses a song (a unit chosen by hand where one is given);
// false where it is refused.
bool analyse(const Bytes& file, std::int32_t forced_unit = 0)
{
    return harness::accepted(file, forced_unit);
}

// Every track in the song's ticks, track 0 alone as written, unless told.
Bytes midi_file(MidiTiming timing, std::optional<MidiTracks> tracks = std::nullopt)
{
    static const auto buffer = std::make_unique<std::array<std::uint8_t, midi_file_bound>>();
    const MidiTracks which = tracks.value_or(timing == MidiTiming::ticks ? MidiTracks::all : MidiTracks::first);
    const std::size_t size = write_midi_file(timing, which, *buffer);
    return {buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(size)};
}

std::string describe(const std::vector<reading::MidiEvent>& events)
{
    std::string text;
    for (const auto& event : events) {
        text += std::to_string(event.time) + " " + event.what + "\n";
    }
    return text;
}

// Both timings of the song analysed last, against the song's bytes.
void check_midi(const std::string& name, const Bytes& file, std::int32_t unit)
{
    SCOPED_TRACE(name);
    const std::vector<Bytes> tracks = reading::tracks_of(file);

    const reading::MidiFile ticks = reading::read_midi(midi_file(MidiTiming::ticks));
    ASSERT_EQ(ticks.error, "");
    EXPECT_EQ(ticks.format, 1);
    EXPECT_EQ(ticks.division, 50);
    ASSERT_EQ(ticks.tracks.size(), tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        EXPECT_EQ(describe(ticks.tracks[t]), describe(reading::ticks_events(tracks[t], t))) << "track " << t;
    }
    const reading::MidiFile first = reading::read_midi(midi_file(MidiTiming::ticks, MidiTracks::first));
    ASSERT_EQ(first.error, "");
    ASSERT_EQ(first.tracks.size(), 1U);
    EXPECT_EQ(describe(first.tracks[0]), describe(ticks.tracks[0]));

    const reading::MidiFile written = reading::read_midi(midi_file(MidiTiming::written));
    ASSERT_EQ(written.error, "");
    EXPECT_EQ(written.format, 1);
    EXPECT_EQ(written.division, 480);
    ASSERT_EQ(written.tracks.size(), 1U);
    EXPECT_EQ(describe(written.tracks[0]), describe(reading::written_events(tracks[0], unit)));

    // Every track as written with the song's unit.
    const reading::MidiFile all = reading::read_midi(midi_file(MidiTiming::written, MidiTracks::all));
    ASSERT_EQ(all.error, "");
    EXPECT_EQ(all.format, 1);
    EXPECT_EQ(all.division, 480);
    ASSERT_EQ(all.tracks.size(), tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        EXPECT_EQ(describe(all.tracks[t]), describe(reading::written_events(tracks[t], unit, t))) << "track " << t;
    }
}

TEST(MidiFile, WorkedExampleInBothTimings)
{
    ASSERT_TRUE(analyse(songs::worked_example_song(songs::worked_example_events())));
    // Volume 100 is velocity 50, tone 3 bank 0 program 3; then v90 (45).
    const reading::MidiFile ticks = reading::read_midi(midi_file(MidiTiming::ticks));
    ASSERT_EQ(ticks.error, "");
    ASSERT_EQ(ticks.tracks.size(), 1U);
    const std::string start = "0 name Track 0\n0 meter 4/4, 24 clocks a click, 8 32nds a quarter\n";
    const std::vector<reading::MidiEvent> first_ticks{
        {0, "tempo 500000"}, {0, "bank 0"}, {0, "program 3"}, {0, "on 84 45"}, {20, "off 84"}, {24, "on 86 45"},
        {48, "off 86"}};
    EXPECT_EQ(describe({ticks.tracks[0].begin(), ticks.tracks[0].begin() + 9}), start + describe(first_ticks));

    // Unit 23, tempo 130: 461,538 us a quarter. c of 24 ticks is "8", 240
    // MIDI ticks; d too; e of 96 is "2", 960.
    const reading::MidiFile written = reading::read_midi(midi_file(MidiTiming::written));
    ASSERT_EQ(written.error, "");
    const std::vector<reading::MidiEvent> first_written{
        {0, "tempo 461538"}, {0, "bank 0"}, {0, "program 3"}, {0, "on 84 45"}, {240, "off 84"}, {240, "on 86 45"},
        {480, "off 86"}, {480, "on 88 45"}, {1440, "off 88"}};
    EXPECT_EQ(describe({written.tracks[0].begin(), written.tracks[0].begin() + 11}), start + describe(first_written));
    // The last note, a of 320 ticks, is "1.": 2880, and the track ends with it.
    const auto& last = written.tracks[0];
    ASSERT_GE(last.size(), 3U);
    EXPECT_EQ(last[last.size() - 1].time - last[last.size() - 3].time, 2880);
}

TEST(MidiFile, ToneAboveAHundredAndTwentySevenIsTheSecondBank)
{
    ASSERT_TRUE(analyse(songs::song_file({songs::track(255, 200, {0x86, 0x7F, 0x85, 0x80, 0xFF})})));
    const reading::MidiFile midi = reading::read_midi(midi_file(MidiTiming::ticks));
    ASSERT_EQ(midi.error, "");
    EXPECT_EQ(describe(midi.tracks[0]), describe({{0, "name Track 0"},
                                                  {0, "meter 4/4, 24 clocks a click, 8 32nds a quarter"},
                                                  {0, "tempo 500000"},
                                                  {0, "bank 1"},
                                                  {0, "program 72"},
                                                  {0, "bank 0"},
                                                  {0, "program 127"},
                                                  {0, "bank 1"},
                                                  {0, "program 0"},
                                                  {0, "end"}}));
}

TEST(MidiFile, SilentNotesAreLeftOutButKeepTheirTime)
{
    // A 0-tick note, then volume 0 (velocity 0) and 1 (0.498: 0), then 2.
    ASSERT_TRUE(analyse(songs::single_track_song(
        {0x3C, 0, 0x3C, 10, 0x87, 0, 0x3C, 10, 0x87, 1, 0x3C, 10, 0x87, 2, 0x3C, 10, 0xFF})));
    const reading::MidiFile midi = reading::read_midi(midi_file(MidiTiming::ticks));
    ASSERT_EQ(midi.error, "");
    EXPECT_EQ(describe(midi.tracks[0]), describe({{0, "name Track 0"},
                                                  {0, "meter 4/4, 24 clocks a click, 8 32nds a quarter"},
                                                  {0, "tempo 500000"},
                                                  {0, "bank 0"},
                                                  {0, "program 1"},
                                                  {0, "on 84 50"},
                                                  {10, "off 84"},
                                                  {30, "on 84 1"},
                                                  {40, "off 84"},
                                                  {40, "end"}}));
}

TEST(MidiFile, OtherTracksEndWithTheirLengthOrFirstEndByte)
{
    const Bytes track0 = songs::track(100, 1, {0x3C, 0x18, 0xFF});
    const Bytes no_end = songs::track(90, 2, {0x40, 0x10, 0x80, 0x08, 0x41, 0xFF}); // cut inside a length
    const Bytes early_end = songs::track(80, 3, {0x40, 0x10, 0xFF, 0x41, 0x10});
    const Bytes header_only = Bytes{70, 4, 0, 0};
    const Bytes file = songs::song_file({track0, no_end, early_end, header_only});
    ASSERT_TRUE(analyse(file));
    const reading::MidiFile midi = reading::read_midi(midi_file(MidiTiming::ticks));
    ASSERT_EQ(midi.error, "");
    ASSERT_EQ(midi.tracks.size(), 4U);
    // The cut length FF reads as 255 and the zeros past the track.
    EXPECT_EQ(describe(midi.tracks[1]), describe({{0, "name Track 1"},
                                                  {0, "bank 0"},
                                                  {0, "program 2"},
                                                  {0, "on 88 45"},
                                                  {16, "off 88"},
                                                  {24, "on 89 45"},
                                                  {279, "off 89"},
                                                  {279, "end"}}));
    EXPECT_EQ(describe(midi.tracks[2]),
              describe({{0, "name Track 2"}, {0, "bank 0"}, {0, "program 3"}, {0, "on 88 40"}, {16, "off 88"},
                        {16, "end"}}));
    EXPECT_EQ(describe(midi.tracks[3]), describe({{0, "name Track 3"}, {0, "bank 0"}, {0, "program 4"}, {0, "end"}}));
    check_midi("four tracks", file, song.unit);
}

TEST(MidiFile, AZeroLastsTheEventsOwnLength)
{
    // 400 ticks is "0" for unit 13: 400 * 240 / 13 = 7384.6, so 7385.
    ASSERT_TRUE(analyse(songs::single_track_song({0x3C, 0xFF, 0x91, 0xFF}), 13));
    const reading::MidiFile midi = reading::read_midi(midi_file(MidiTiming::written));
    ASSERT_EQ(midi.error, "");
    EXPECT_EQ(describe(midi.tracks[0]), describe({{0, "name Track 0"},
                                                  {0, "meter 4/4, 24 clocks a click, 8 32nds a quarter"},
                                                  {0, "tempo 260870"},
                                                  {0, "bank 0"},
                                                  {0, "program 1"},
                                                  {0, "on 84 50"},
                                                  {7385, "off 84"},
                                                  {7385, "end"}}));
}

TEST(MidiFile, NothingWithoutASong)
{
    harness::reset_song();
    EXPECT_TRUE(midi_file(MidiTiming::ticks).empty());
    EXPECT_TRUE(midi_file(MidiTiming::written).empty());
}

TEST(MidiFile, AgreesWithTheSongsBytesOnEverySongAndUnit)
{
    std::size_t checked = 0;
    for (const corpus::Song& each : corpus::songs_to_check()) {
        if (!analyse(each.bytes)) {
            continue;
        }
        ++checked;
        check_midi(each.name, each.bytes, song.unit);
        for (std::int32_t unit = smallest_unit; unit <= largest_unit; ++unit) {
            ASSERT_TRUE(analyse(each.bytes, unit));
            check_midi(each.name + ", unit " + std::to_string(unit), each.bytes, unit);
        }
    }
    EXPECT_GT(checked, 200U);
}

// The largest songs fit the bound with room, whatever their events: seven
// full tracks of the shortest notes there are come closest.
TEST(MidiFile, TheLargestSongsFitTheBound)
{
    std::vector<songs::NamedSong> largest = songs::full_size_songs();
    Bytes notes;
    for (std::size_t i = 0; notes.size() + 2 < 6800 - 10; ++i) {
        notes.insert(notes.end(), {static_cast<std::uint8_t>(i % 98), 0x7F});
    }
    notes.push_back(0xFF);
    largest.push_back({"seven tracks of notes", songs::song_file(std::vector<Bytes>(7, songs::track(255, 255, notes)))});
    for (const songs::NamedSong& each : largest) {
        ASSERT_TRUE(analyse(each.bytes)) << each.name;
        for (const auto& [timing, tracks] : {std::pair{MidiTiming::ticks, MidiTracks::all},
                                             std::pair{MidiTiming::written, MidiTracks::all}}) {
            const Bytes midi = midi_file(timing, tracks);
            EXPECT_GT(midi.size(), 0U) << each.name;
            EXPECT_LE(midi.size(), midi_file_bound) << each.name;
            EXPECT_EQ(reading::read_midi(midi).error, "") << each.name;
        }
        check_midi(each.name, each.bytes, song.unit);
    }
}

} // namespace
