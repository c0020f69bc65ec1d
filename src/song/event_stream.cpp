#include "song/event_stream.hpp"

namespace qormml {

namespace {

bool takes_parameter(std::uint8_t event) noexcept
{
    return event == tone_change_event || event == tone_change_event_alt || event == volume_change_event;
}

} // namespace

bool find_end_byte() noexcept
{
    song.cursor = first_event_offset;
    while (song.cursor < song.track0_length) {
        const std::uint8_t event = byte_at_cursor();
        if (event == end_event) {
            song.end_offset = song.cursor;
            return true;
        }
        if (takes_parameter(event)) {
            song.cursor += 2;
        } else {
            skip_event(); // notes and rests too: here only their size matters
        }
    }
    return false;
}

} // namespace qormml
