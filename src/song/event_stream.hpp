#pragma once

// The event stream of a track, and the one reader of it: every walk over
// track 0 reads through the pass cursor of the song state with the steps
// below.
//
//   offset 0    initial volume (0-255)
//   offset 1    initial tone number (0-255)
//   offset 2    8 bytes, not used
//   offset 10   events, up to and including the end byte 0xFF
//
//   0x00-0x61   note, the byte is the note number        + length field
//   0x62-0x7F   not converted                            + length field
//   0x80        rest                                     + length field
//   0x81-0x84   not converted                            + length field
//   0x85, 0x86  tone change                              + one parameter byte
//   0x87        volume change                            + one parameter byte
//   0x88-0xFE   not converted                            + length field
//   0xFF        end of the events
//
// A length field is any number of 0xFF bytes, each worth 255 ticks, and one
// byte below 0xFF that adds its own value: FF 2D is 300, FF FF 00 is 510.
//
// Every walk reads through read_event() and the few steps below, all built on
// byte_at(), which gives 0 for an offset past the bytes it reads: no walk can
// read outside a slot, and a run of 0xFF bytes always ends.

#include "driver/song_state.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace qormml {

inline constexpr std::size_t track_volume_offset = 0;
inline constexpr std::size_t track_tone_offset = 1;
inline constexpr std::size_t first_event_offset = 10;

inline constexpr std::uint8_t highest_note = 0x61;
inline constexpr std::uint8_t rest_event = 0x80;
inline constexpr std::uint8_t end_event = 0xFF;

inline constexpr int notes_per_octave = 12;

// What an event byte is, by the table above.
enum class EventKind : std::uint8_t {
    note,
    timed_other, // 0x62-0x7F: not converted, but timed by the analysis as a note is
    rest,
    tone_change,
    volume_change,
    other, // not converted
    end,
};

inline constexpr std::uint8_t highest_timed_other = 0x7F;

constexpr EventKind classify(std::uint8_t event) noexcept
{
    if (event <= highest_note) {
        return EventKind::note;
    }
    if (event <= highest_timed_other) {
        return EventKind::timed_other;
    }
    switch (event) {
    case rest_event: return EventKind::rest;
    case 0x85:
    case 0x86: return EventKind::tone_change;
    case 0x87: return EventKind::volume_change;
    case end_event: return EventKind::end;
    default: return EventKind::other;
    }
}

// The octave that a note number stands for, 1 to 9.
constexpr std::int32_t octave_of(std::uint8_t note) noexcept
{
    return note / notes_per_octave + 1;
}

// One event as the conversion reads it.
struct Event {
    EventKind kind;
    std::uint8_t byte;  // the event byte; for a note, its note number
    std::int32_t value; // the length field's ticks, a change's parameter, 0 for the end byte
};

// The decoder, over the bytes of one track: reads past them give 0. Slot 0
// is read whole (the loader keeps it zero past track 0), as a span of fixed
// size, so that the bound is a constant and costs the passes no load of its
// own; other tracks are read as far as their length.
template <std::size_t Extent>
constexpr std::uint8_t byte_at(std::span<const std::uint8_t, Extent> track, std::size_t offset) noexcept
{
    return offset < track.size() ? track[offset] : std::uint8_t{0};
}

// Reads the length field at `offset` and leaves `offset` after it.
template <std::size_t Extent>
constexpr std::int32_t read_length(std::span<const std::uint8_t, Extent> track, std::size_t& offset) noexcept
{
    // A track holds at most 6800 bytes, so the value stays below 1.8 million.
    constexpr std::int32_t ticks_per_continuation_byte = 255;
    const std::uint8_t first = byte_at(track, offset);
    ++offset;
    if (first != end_event) [[likely]] {
        return first; // most lengths are one byte
    }
    // Counted in a local, which stays in a register, and stored once.
    std::size_t at = offset;
    std::int32_t ticks = ticks_per_continuation_byte;
    std::uint8_t byte = byte_at(track, at);
    while (byte == end_event) {
        ticks += ticks_per_continuation_byte;
        ++at;
        byte = byte_at(track, at);
    }
    offset = at + 1;
    return ticks + byte;
}

// Reads the event at `offset` by the table above and leaves `offset` on the
// byte after it: after a length field, a parameter byte, or the end byte.
template <std::size_t Extent>
constexpr Event read_event(std::span<const std::uint8_t, Extent> track, std::size_t& offset) noexcept
{
    const std::uint8_t byte = byte_at(track, offset);
    const EventKind kind = classify(byte);
    ++offset;
    switch (kind) {
    case EventKind::end: return {kind, byte, 0};
    case EventKind::tone_change:
    case EventKind::volume_change: {
        const std::uint8_t parameter = byte_at(track, offset);
        ++offset;
        return {kind, byte, parameter};
    }
    case EventKind::note:
    case EventKind::timed_other:
    case EventKind::rest:
    case EventKind::other: break;
    }
    return {kind, byte, read_length(track, offset)};
}

// Slot 0 whole, as the passes read it.
inline std::span<const std::uint8_t, track_slot_size> slot_zero() noexcept
{
    return std::span<const std::uint8_t, track_slot_size>(song.slots[0]);
}

// Byte `offset` of slot 0; 0 past the slot.
inline std::uint8_t track_byte(std::size_t offset) noexcept
{
    return byte_at(slot_zero(), offset);
}

// The byte at the pass cursor, read the same way.
inline std::uint8_t byte_at_cursor() noexcept
{
    return track_byte(song.cursor.offset);
}

// Puts the cursor on the first event.
inline void start_walk() noexcept
{
    song.cursor.offset = first_event_offset;
}

// The walks' one loop condition: the cursor has not passed the end byte.
inline bool in_events() noexcept
{
    return song.cursor.offset <= song.end_offset;
}

// The decoder at the pass cursor over slot 0.
inline std::int32_t read_length() noexcept
{
    return read_length(slot_zero(), song.cursor.offset);
}

inline Event read_event() noexcept
{
    return read_event(slot_zero(), song.cursor.offset);
}

// The analysis's own step over an event byte: the byte and a length field
// after it, whatever the byte. For a tone or volume change it takes the
// parameter byte for a length field, so a parameter 0xFF puts the analysis
// out of step with the events; the durations it shows have always been read
// so.
inline void skip_event() noexcept
{
    ++song.cursor.offset;
    static_cast<void>(read_length());
}

// The analysis's reading of a timed event (a note, 0x62-0x7F or a rest) at
// the cursor: its length, and that of the one rest right after it, which
// belongs to it however long.
inline std::int32_t read_timed_duration() noexcept
{
    // Both are a byte and a length field, whatever the byte: read as such,
    // with no second look at what the byte is.
    ++song.cursor.offset;
    std::int32_t duration = read_length();
    if (byte_at_cursor() == rest_event) {
        ++song.cursor.offset;
        duration += read_length();
    }
    return duration;
}

// Walks track 0 by the grammar above, from the first event, looking for the
// end byte; sets end_offset and returns true when the walk meets it before
// running off the end of the track's bytes.
bool find_end_byte() noexcept;

} // namespace qormml
