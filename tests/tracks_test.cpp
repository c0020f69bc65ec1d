// Another track brought to the passes, as the page converts it: the same
// analysis and writer as track 0, and the song put back as it was.

#include "support/in_process.hpp"
#include "support/song_corpus.hpp"
#include "support/song_reading.hpp"
#include "support/written_songs.hpp"

#include "analysis/analyse_song.hpp"
#include "mml/conversion_data.hpp"
#include "mml/mml_writer.hpp"
#include "song/track_cursor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qormml;
using songs::Bytes;

// Track `track` of a loaded song converted with the given unit.
harness::Conversion convert_track_of(const Bytes& file, std::size_t track, std::int32_t unit)
{
    harness::load(file, unit);
    EXPECT_TRUE(bring_track(track));
    analyse_song();
    return harness::convert();
}

TEST(Tracks, EachConvertsAsTheOnlyTrackOfASongWould)
{
    written::SongWriter writer(12);
    for (int i = 0; i < 20; ++i) {
        const written::WrittenSong written =
            writer.song(written::all_kinds()[static_cast<std::size_t>(i % 8)], 13 + i % 13, 1 + i % 6);
        const std::vector<Bytes> tracks = reading::tracks_of(written.file);
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            SCOPED_TRACE("song " + std::to_string(i) + ", track " + std::to_string(t));
            const harness::Conversion alone = harness::convert(songs::song_file({tracks[t]}), written.eighth);
            const harness::Conversion brought = convert_track_of(written.file, t, written.eighth);
            EXPECT_EQ(brought.console, alone.console);
            EXPECT_EQ(brought.mml, alone.mml);
        }
    }
}

TEST(Tracks, BringingTrackZeroBackGivesTheSongAsLoaded)
{
    const Bytes file = songs::song_file({songs::track(100, 1, songs::worked_example_events()),
                                         songs::track(90, 2, {0x40, 0x18, 0xFF}),
                                         songs::track(80, 3, {0x41, 0x30, 0x80, 0x04, 0xFF})});
    harness::load(file);
    const auto slots = std::make_unique<decltype(song.slots)>(song.slots);
    const TrackCursor cursor = song.cursor;
    const std::size_t track_length = song.track_length;
    for (const std::size_t track : {2U, 1U, 1U, 0U, 2U}) {
        EXPECT_TRUE(bring_track(track));
        EXPECT_EQ(song.track_in_passes, track);
        EXPECT_EQ(song.track_length, reading::tracks_of(file)[track].size());
        EXPECT_EQ(track_byte(song.cursor.end()), 0xFF);
    }
    // No track 3: nothing moves.
    EXPECT_FALSE(bring_track(3));
    EXPECT_EQ(song.track_in_passes, 2U);
    EXPECT_TRUE(bring_track(0));
    EXPECT_EQ(song.slots, *slots);
    EXPECT_EQ(song.track_length, track_length);
    EXPECT_EQ(song.cursor.end(), cursor.end());
}

TEST(Tracks, OneWithoutAnEndByteIsReadToItsLength)
{
    const Bytes no_end = songs::track(90, 2, {0x40, 0x10, 0x80, 0x08, 0x41, 0x20});
    const Bytes header_only{70, 4, 0, 0};
    const Bytes file = songs::song_file({songs::track(100, 1, {0x3C, 0x18, 0xFF}), no_end, header_only});
    harness::analyse(file);
    const auto data = std::make_unique<ConversionData>();

    EXPECT_FALSE(bring_track(1));
    EXPECT_EQ(song.cursor.end(), no_end.size() - 1);
    describe_conversion(*data);
    ASSERT_EQ(data->event_count, 2U); // the note with its rest, and the last note
    EXPECT_EQ(data->events[0].written.rest_ticks, 8);
    EXPECT_EQ(data->events[1].written.ticks, 0x20);

    EXPECT_FALSE(bring_track(2));
    describe_conversion(*data);
    EXPECT_EQ(data->event_count, 0U);
    EXPECT_EQ(read_durations().vote.bins, DurationVote{}.bins);

    EXPECT_TRUE(bring_track(0));
    describe_conversion(*data);
    EXPECT_EQ(data->event_count, 1U);
}

// Every track of the generated songs, damaged or not, with or without an
// end byte: the writer's events as the tests read that track.
TEST(Tracks, AgreeWithTheSongsBytesOnEverySong)
{
    const auto data = std::make_unique<ConversionData>();
    std::size_t brought = 0;
    for (const corpus::Song& each : corpus::songs_to_check()) {
        try {
            harness::convert(each.bytes);
        } catch (const harness::FatalExit&) {
            continue;
        }
        const std::vector<Bytes> tracks = reading::tracks_of(each.bytes);
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            SCOPED_TRACE(each.name + ", track " + std::to_string(t));
            static_cast<void>(bring_track(t));
            describe_conversion(*data);
            const auto expected = reading::writer_events(tracks[t]);
            ASSERT_EQ(data->event_count, expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(data->events[i].written.ticks, expected[i].ticks) << i;
                EXPECT_EQ(data->events[i].written.rest_ticks, expected[i].rest) << i;
                EXPECT_EQ(data->events[i].start, expected[i].start) << i;
            }
            ++brought;
        }
    }
    EXPECT_GT(brought, 600U);
}

} // namespace
