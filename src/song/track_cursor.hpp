#pragma once

// The reading steps of the track cursor, over slot 0 of the song state, and
// on the pass cursor: read_length() and skip_event(), and the analysis's
// reading of a timed event.

#include "driver/song_state.hpp"
#include "song/event_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace qormml {

// Slot 0 whole, where the passes read.
inline std::span<const std::uint8_t, track_slot_size> slot_zero() noexcept
{
    return std::span<const std::uint8_t, track_slot_size>(song.slots[0]);
}

// Byte `offset` of slot 0; 0 past the slot.
inline std::uint8_t track_byte(std::size_t offset) noexcept
{
    return byte_at(slot_zero(), offset);
}

inline std::uint8_t TrackCursor::byte() const noexcept
{
    return byte_at(slot_zero(), offset_);
}

inline std::int32_t TrackCursor::length() noexcept
{
    return decode_length(slot_zero(), offset_);
}

inline Event TrackCursor::event() noexcept
{
    return decode_event(slot_zero(), offset_);
}

inline std::int32_t TrackCursor::skip() noexcept
{
    ++offset_;
    return length();
}

// Reads the length field at the pass cursor.
inline std::int32_t read_length() noexcept
{
    return song.cursor.length();
}

// Steps the pass cursor over an event byte and a length field after it,
// whatever the byte (see TrackCursor::skip).
inline void skip_event() noexcept
{
    static_cast<void>(song.cursor.skip());
}

// The analysis's reading of a timed event (a note, 0x62-0x7F or a rest) at
// the cursor: its length, and that of the one rest right after it, which
// belongs to it however long.
inline std::int32_t read_timed_duration() noexcept
{
    // Both are a byte and a length field, whatever the byte: read as such,
    // with no second look at what the byte is.
    std::int32_t duration = song.cursor.skip();
    if (song.cursor.byte() == rest_event) {
        duration += song.cursor.skip();
    }
    return duration;
}

} // namespace qormml
