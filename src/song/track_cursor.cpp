#include "song/track_cursor.hpp"

namespace qormml {

bool TrackCursor::find_end(std::size_t track_length) noexcept
{
    if (track_length <= first_event_offset) {
        end_ = first_event_offset - 1; // not one event byte: the walks end at once
        return false;
    }
    // Walked with a cursor of its own, which stays in registers, and stored
    // once. Until it is found, any byte of the track may be the end byte.
    TrackCursor walk;
    walk.end_ = track_length - 1;
    walk.start();
    bool found = false;
    while (walk.in_events()) {
        const Mark at = walk.mark();
        if (walk.event().kind == EventKind::end) {
            walk.end_ = at.offset;
            found = true;
            break;
        }
    }
    *this = walk;
    return found;
}

} // namespace qormml
