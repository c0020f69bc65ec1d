// The two reading steps that both passes share.

#include "support/in_process.hpp"

#include "song/event_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qormml;
using songs::Bytes;

// Makes these bytes track 0's event stream, with the cursor on the first.
void place(const Bytes& events)
{
    harness::reset_song();
    const Bytes track = songs::track(100, 1, events);
    std::copy(track.begin(), track.end(), song.slots[0].begin());
    song.cursor.track_length = track.size();
    song.end_offset = track.size() - 1;
    start_walk();
}

TEST(EventStream, ReadLengthAddsUpItsContinuationBytes)
{
    struct Case {
        Bytes field;
        std::int32_t ticks;
    };
    const Case cases[] = {
        {{0x00}, 0},   {{0x18}, 24},          {{0xFE}, 254},        {{0xFF, 0x00}, 255},
        {{0xFF, 0x2D}, 300}, {{0xFF, 0xFF, 0x00}, 510}, {{0xFF, 0xFF, 0xFE}, 764},
    };
    for (const Case& c : cases) {
        Bytes events = c.field;
        events.push_back(0xFF);
        place(events);
        EXPECT_EQ(read_length(), c.ticks) << testing::PrintToString(c.field);
        EXPECT_EQ(song.cursor.offset, first_event_offset + c.field.size())
            << "cursor after " << testing::PrintToString(c.field);
    }
}

TEST(EventStream, LengthsBeyond16BitsKeepTheirValue)
{
    Bytes events(200, 0xFF); // 200 * 255 = 51000 ticks
    events.push_back(0x07);
    events.push_back(0xFF);
    place(events);
    EXPECT_EQ(read_length(), 51007);
}

TEST(EventStream, SkipEventStepsOverTheByteAndOneLengthField)
{
    struct Case {
        Bytes events;
        std::size_t skipped;
    };
    const Case cases[] = {
        {{0x90, 0x10, 0xFF}, 2},
        {{0x90, 0xFF, 0xFF, 0x10, 0xFF}, 4},
        {{0x87, 0x40, 0xFF}, 2},
        {{0x87, 0xFF, 0xFF, 0x3C, 0x18, 0xFF}, 4}, // a parameter 0xFF taken as a length
    };
    for (const Case& c : cases) {
        place(c.events);
        skip_event();
        EXPECT_EQ(song.cursor.offset, first_event_offset + c.skipped) << testing::PrintToString(c.events);
    }
}

TEST(EventStream, BytesPastTheTrackReadAsZero)
{
    place({0x87, 0xFF, 0xFF});
    EXPECT_EQ(track_byte(song.cursor.track_length - 1), 0xFF);
    EXPECT_EQ(track_byte(song.cursor.track_length), 0);
    EXPECT_EQ(track_byte(song.cursor.track_length + 100000), 0);
    skip_event(); // 0x87, both 0xFF, then one byte past the track
    EXPECT_EQ(song.cursor.offset, song.cursor.track_length + 1);
}

TEST(EventStream, OctaveOfNoteNumbers)
{
    EXPECT_EQ(octave_of(0), 1);
    EXPECT_EQ(octave_of(11), 1);
    EXPECT_EQ(octave_of(12), 2);
    EXPECT_EQ(octave_of(60), 6);
    EXPECT_EQ(octave_of(0x61), 9);
}

} // namespace
