// The decoder of the event stream, and the reading steps built on it.

#include "support/in_process.hpp"

#include "song/track_cursor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>

namespace {

using namespace qormml;
using songs::Bytes;

// Makes these bytes track 0's event stream, with the cursor on the first.
void place(const Bytes& events)
{
    harness::reset_song();
    const Bytes track = songs::track(100, 1, events);
    std::copy(track.begin(), track.end(), song.slots[0].begin());
    song.track_length = track.size();
    song.cursor.find_end(track.size());
    song.cursor.start();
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
        EXPECT_EQ(song.cursor.offset(), first_event_offset + c.field.size())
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
        EXPECT_EQ(song.cursor.offset(), first_event_offset + c.skipped) << testing::PrintToString(c.events);
    }
}

TEST(EventStream, BytesPastTheTrackReadAsZero)
{
    place({0x87, 0xFF, 0xFF});
    EXPECT_EQ(track_byte(song.track_length - 1), 0xFF);
    EXPECT_EQ(track_byte(song.track_length), 0);
    EXPECT_EQ(track_byte(song.track_length + 100000), 0);
    skip_event(); // 0x87, both 0xFF, then one byte past the track
    EXPECT_EQ(song.cursor.offset(), song.track_length + 1);
}

TEST(EventStream, ClassifiesEveryByte)
{
    for (int byte = 0; byte <= 0xFF; ++byte) {
        const EventKind expected = byte <= 0x61   ? EventKind::note
                                   : byte <= 0x7F ? EventKind::timed_other
                                   : byte == 0x80 ? EventKind::rest
                                   : byte == 0x85 || byte == 0x86 ? EventKind::tone_change
                                   : byte == 0x87 ? EventKind::volume_change
                                   : byte == 0xFF ? EventKind::end
                                                  : EventKind::other;
        EXPECT_EQ(classify(static_cast<std::uint8_t>(byte)), expected) << byte;
    }
}

struct EventCase {
    Bytes bytes;
    EventKind kind;
    std::int32_t value;
    std::size_t size; // bytes read
};

// Each event with what follows it, read from offset 0 of a track of exactly
// these bytes: past them every byte reads as 0.
TEST(EventStream, ReadEventReadsOneEventByTheGrammar)
{
    const EventCase cases[] = {
        {{0x3C, 0x18}, EventKind::note, 24, 2},
        {{0x00, 0xFF, 0x2D}, EventKind::note, 300, 3},
        {{0x61, 0xFF, 0xFF, 0x00}, EventKind::note, 510, 4},
        {{0x62, 0x05}, EventKind::timed_other, 5, 2},
        {{0x7F, 0xFF, 0x01}, EventKind::timed_other, 256, 3},
        {{0x80, 0x04, 0x3C}, EventKind::rest, 4, 2},
        {{0x84, 0xFF, 0x00}, EventKind::other, 255, 3},
        {{0x88, 0x07}, EventKind::other, 7, 2},
        {{0xFE, 0xFF, 0xFF, 0x10}, EventKind::other, 526, 4},
        {{0x85, 0xFF, 0xFF}, EventKind::tone_change, 255, 2}, // a parameter is one byte, 0xFF too
        {{0x86, 0x00}, EventKind::tone_change, 0, 2},
        {{0x87, 0x64, 0x00}, EventKind::volume_change, 100, 2},
        {{0xFF, 0x3C, 0x18}, EventKind::end, 0, 1},
        // Cut by the track's end: what is missing reads as 0.
        {{0x3C}, EventKind::note, 0, 2},
        {{0x3C, 0xFF, 0xFF}, EventKind::note, 510, 4},
        {{0x87}, EventKind::volume_change, 0, 2},
        {{}, EventKind::note, 0, 2},
    };
    for (const EventCase& c : cases) {
        const std::span<const std::uint8_t> track(c.bytes);
        std::size_t offset = 0;
        const Event event = decode_event(track, offset);
        const auto what = testing::PrintToString(c.bytes);
        EXPECT_EQ(event.kind, c.kind) << what;
        EXPECT_EQ(event.byte, c.bytes.empty() ? 0 : c.bytes[0]) << what;
        EXPECT_EQ(event.value, c.value) << what;
        EXPECT_EQ(offset, c.size) << what;
    }
}

TEST(EventStream, ReadEventAtTheCursorReadsSlotZero)
{
    place({0x87, 0x5A, 0x3C, 0xFF, 0x05, 0x80, 0x04, 0xFF});
    const std::array<EventKind, 4> kinds{EventKind::volume_change, EventKind::note, EventKind::rest, EventKind::end};
    const std::array<std::int32_t, 4> values{90, 260, 4, 0};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const Event event = song.cursor.event();
        EXPECT_EQ(event.kind, kinds[i]) << i;
        EXPECT_EQ(event.value, values[i]) << i;
    }
    EXPECT_EQ(song.cursor.offset(), song.cursor.end() + 1);
}

// A run of 0xFF to the very end of slot 0 ends there, as a length of zeros.
TEST(EventStream, ALengthRunningOffTheSlotEndsThere)
{
    harness::reset_song();
    std::fill(song.slots[0].begin(), song.slots[0].end(), std::uint8_t{0xFF});
    song.slots[0][first_event_offset] = 0x3C;
    song.cursor.start();
    const Event event = song.cursor.event();
    EXPECT_EQ(event.value, 255 * static_cast<std::int32_t>(track_slot_size - first_event_offset - 1));
    EXPECT_EQ(song.cursor.offset(), track_slot_size + 1);
}

TEST(EventStream, ReadTimedDurationTakesTheOneRestAfterIt)
{
    struct Case {
        Bytes events;
        std::int32_t duration;
        std::size_t size;
    };
    const Case cases[] = {
        {{0x3C, 0x18, 0xFF}, 24, 2},
        {{0x3C, 0x10, 0x80, 0xFF, 0x00, 0xFF}, 271, 5}, // however long the rest
        {{0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0xFF}, 32, 4},
        {{0x62, 0x08, 0x80, 0x02, 0xFF}, 10, 4},
        {{0x3C, 0x10, 0x87, 0x05, 0xFF}, 16, 2},
    };
    for (const Case& c : cases) {
        place(c.events);
        EXPECT_EQ(read_timed_duration(), c.duration) << testing::PrintToString(c.events);
        EXPECT_EQ(song.cursor.offset(), first_event_offset + c.size) << testing::PrintToString(c.events);
    }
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
