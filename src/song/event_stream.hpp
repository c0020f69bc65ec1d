#pragma once

// The event stream of a track, and the cursor that reads it: every walk over
// a track reads the track in slot 0 through a TrackCursor.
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
// The cursor's steps are the decoder below, built on byte_at(), which gives
// 0 for an offset past the bytes it reads: no walk can read outside a slot,
// and a run of 0xFF bytes always ends.

#include "song/song_file.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__clang__)
#define QORMML_ALWAYS_INLINE_FOR_CLANG [[gnu::always_inline]]
#else
#define QORMML_ALWAYS_INLINE_FOR_CLANG
#endif

namespace qormml {

inline constexpr std::size_t track_volume_offset = 0;
inline constexpr std::size_t track_tone_offset = 1;
inline constexpr std::size_t first_event_offset = 10;
// Every event but the end byte takes two bytes of its track at least: the
// event byte and a length or parameter byte.
inline constexpr std::size_t most_events_per_track = (track_slot_size - first_event_offset) / 2;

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

// The decoder, over the bytes of one track: reads past them give 0. The
// passes read slot 0 whole (the loader keeps it zero past its track), as a
// span of fixed size, so that the bound is a constant and costs them no load
// of its own.
template <std::size_t Extent>
constexpr std::uint8_t byte_at(std::span<const std::uint8_t, Extent> track, std::size_t offset) noexcept
{
    return offset < track.size() ? track[offset] : std::uint8_t{0};
}

// Reads the length field at `offset` and leaves `offset` after it.
template <std::size_t Extent>
constexpr std::int32_t decode_length(std::span<const std::uint8_t, Extent> track, std::size_t& offset) noexcept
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
// Inlined into every walk: Clang leaves it a call in the page's walks
// otherwise, and the module's conversion takes 15 % longer. (GCC inlines it
// of its own accord; forced, its search for the end byte runs 28 % more
// instructions.)
template <std::size_t Extent>
QORMML_ALWAYS_INLINE_FOR_CLANG constexpr Event decode_event(std::span<const std::uint8_t, Extent> track, std::size_t& offset) noexcept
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
    return {kind, byte, decode_length(track, offset)};
}

// Where a pass reads in the track in slot 0, and the offset of its end byte.
// A walk starts on the first event and goes on while in_events(): it stops
// once it has passed the end byte. It moves only by the steps below, and
// comes back to a place only by a mark.
//
// The steps read slot 0 of the song state, which holds the cursor: they are
// defined after it, in track_cursor.hpp, which every walk includes.
class TrackCursor {
public:
    // A place to come back to.
    struct Mark {
        std::size_t offset;
    };

    // Where the cursor reads; where the walks end.
    std::size_t offset() const noexcept { return offset_; }
    std::size_t end() const noexcept { return end_; }

    // Puts the cursor on the first event.
    void start() noexcept { offset_ = first_event_offset; }

    // The walks' one loop condition: the cursor has not passed the end byte.
    bool in_events() const noexcept { return offset_ <= end_; }

    // The byte at the cursor.
    inline std::uint8_t byte() const noexcept;

    // Reads the length field at the cursor.
    inline std::int32_t length() noexcept;

    // Reads the event at the cursor by the table above.
    inline Event event() noexcept;

    // The analysis's step over an event: the byte at the cursor and a length
    // field after it, whatever the byte; gives the field's value. For a tone
    // or volume change it takes the parameter byte for a length field, so a
    // parameter 0xFF puts the analysis out of step with the events; the
    // durations it shows have always been read so.
    inline std::int32_t skip() noexcept;

    Mark mark() const noexcept { return {offset_}; }
    void back_to(Mark mark) noexcept { offset_ = mark.offset; }

    // Walks the track in slot 0, `track_length` bytes long, by the grammar
    // above from the first event, looking for the end byte, and ends the
    // walks there; returns true when it meets one before running off the
    // track's bytes. Where it does not, the walks end after the track's last
    // byte, or at once where it holds no event at all.
    bool find_end(std::size_t track_length) noexcept;

private:
    std::size_t offset_ = 0;
    std::size_t end_ = 0;
};

} // namespace qormml
