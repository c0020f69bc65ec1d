#include "song/event_stream.hpp"

namespace qormml {

bool find_end_byte() noexcept
{
    if (song.cursor.track_length <= first_event_offset) {
        return false; // not one event byte
    }
    // Until it is found, any byte of the track may be the end byte.
    song.end_offset = song.cursor.track_length - 1;
    start_walk();
    while (in_events()) {
        const std::size_t at = song.cursor.offset;
        if (read_event().kind == EventKind::end) {
            song.end_offset = at;
            return true;
        }
    }
    return false;
}

} // namespace qormml
