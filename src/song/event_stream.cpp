#include "song/event_stream.hpp"

namespace qormml {

bool find_end_byte() noexcept
{
    if (song.cursor.end <= first_event_offset) {
        return false; // not one event byte
    }
    // Until it is found, any byte of the track may be the end byte.
    song.end_offset = song.cursor.end - 1;
    start_walk();
    while (in_events()) {
        switch (classify(byte_at_cursor())) {
        case EventKind::end:
            song.end_offset = song.cursor.offset;
            return true;
        case EventKind::tone_change:
        case EventKind::volume_change:
            static_cast<void>(read_parameter());
            break;
        case EventKind::note:
        case EventKind::rest:
        case EventKind::other:
            skip_event(); // here only the size of a length field matters
            break;
        }
    }
    return false;
}

} // namespace qormml
