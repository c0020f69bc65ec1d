#pragma once

// The reading steps on the pass cursor of the song state: read_length() and
// skip_event(), and the analysis's reading of a timed event.

#include "driver/song_state.hpp"
#include "song/track_cursor.hpp"

#include <cstdint>

namespace qormml {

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
