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
// Every read goes through track_byte(), which gives 0 for an offset past
// slot 0: no walk can read outside the slot, and a run of 0xFF bytes always
// ends. Inside the slot, the bytes past track 0 are zero.

#include "driver/song_state.hpp"

#include <cstddef>
#include <cstdint>

namespace qormml {

inline constexpr std::size_t track_volume_offset = 0;
inline constexpr std::size_t track_tone_offset = 1;
inline constexpr std::size_t first_event_offset = 10;

inline constexpr std::uint8_t highest_note = 0x61;
inline constexpr std::uint8_t rest_event = 0x80;
inline constexpr std::uint8_t end_event = 0xFF;

inline constexpr int notes_per_octave = 12;

// What an event byte is, by the table above.
enum class EventKind : std::uint8_t { note, rest, tone_change, volume_change, other, end };

constexpr EventKind classify(std::uint8_t event) noexcept
{
    if (event <= highest_note) {
        return EventKind::note;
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

// Byte `offset` of slot 0; 0 past the slot. A bound that is a constant
// costs the passes no load of their own.
inline std::uint8_t track_byte(std::size_t offset) noexcept
{
    return offset < track_slot_size ? song.slots[0][offset] : std::uint8_t{0};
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

// Reads the length field at the cursor and leaves the cursor after it.
inline std::int32_t read_length() noexcept
{
    // A track holds at most 6800 bytes, so the value stays below 1.8 million.
    constexpr std::int32_t ticks_per_continuation_byte = 255;
    std::int32_t ticks = 0;
    std::uint8_t byte = byte_at_cursor();
    while (byte == end_event) {
        ticks += ticks_per_continuation_byte;
        ++song.cursor.offset;
        byte = byte_at_cursor();
    }
    ++song.cursor.offset;
    return ticks + byte;
}

// Steps over the byte at the cursor and a length field after it.
inline void skip_event() noexcept
{
    ++song.cursor.offset;
    static_cast<void>(read_length());
}

// Steps over a tone or volume change and its parameter byte, returning the
// parameter.
inline std::uint8_t read_parameter() noexcept
{
    const std::uint8_t parameter = track_byte(song.cursor.offset + 1);
    song.cursor.offset += 2;
    return parameter;
}

// Walks track 0 by the grammar above, from the first event, looking for the
// end byte; sets end_offset and returns true when the walk meets it before
// running off the end of the track's bytes.
bool find_end_byte() noexcept;

} // namespace qormml
