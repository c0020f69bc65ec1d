#include "song/event_stream.hpp"

#include "driver/song_state.hpp"

namespace qormml {

namespace {

constexpr std::int32_t ticks_per_continuation_byte = 255;

bool takes_parameter(std::uint8_t event) noexcept
{
    return event == tone_change_event || event == tone_change_event_alt || event == volume_change_event;
}

} // namespace

std::uint8_t track_byte(std::size_t offset) noexcept
{
    return offset < song.track0_length ? song.slots[0][offset] : std::uint8_t{0};
}

std::uint8_t byte_at_cursor() noexcept
{
    return track_byte(song.cursor);
}

std::int32_t read_length() noexcept
{
    // A track holds at most 6800 bytes, so the value stays below 1.8 million.
    std::int32_t ticks = 0;
    while (byte_at_cursor() == end_event) {
        ticks += ticks_per_continuation_byte;
        ++song.cursor;
    }
    ticks += byte_at_cursor();
    ++song.cursor;
    return ticks;
}

void skip_event() noexcept
{
    ++song.cursor;
    static_cast<void>(read_length());
}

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
