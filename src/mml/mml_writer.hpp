#pragma once

// The MML file: plain ASCII, CR LF after every line.
//
//   Play:t130 @3 v100 l8 o6;          header: tempo, tone, volume, default
//                                     length, starting octave
//   Play:v90cde2f16g8.@5o7c2.o5cr4;   body lines: notes (octave command only
//                                     where the octave changes, length suffix
//                                     only where it is not the default),
//                                     rests "r", tone "@n" and volume "vn"
//
// A body line is closed after the note or rest that takes it past 1000 ticks.

#include "analysis/analyse_song.hpp"
#include "driver/song_state.hpp"
#include "song/event_stream.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qormml {

// Length suffix i is written for durations up to threshold i; "0" for every
// duration past the last threshold.
inline constexpr auto length_names = std::to_array<std::string_view>(
    {"32", "32.", "16", "16.", "8", "8.", "4", "4.", "2", "2.", "1", "1.", "0"});
static_assert(length_names.size() == length_threshold_count + 1);

// How long each length suffix but "0" is, in sixty-fourth notes: "8" is an
// eighth, so one unit of song ticks.
inline constexpr std::array<std::int32_t, length_threshold_count> length_sixty_fourths{
    2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96};
inline constexpr std::int32_t sixty_fourths_per_unit = 8;

// The analysis's choices of default_length are these suffixes.
static_assert(length_names[eighth_length] == "8");
static_assert(length_names[quarter_length] == "4");
static_assert(length_names[half_length] == "2");
static_assert(length_sixty_fourths[eighth_length] == sixty_fourths_per_unit);

inline constexpr auto note_names =
    std::to_array<std::string_view>({"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"});
static_assert(note_names.size() == std::size_t{notes_per_octave});

// A note, rest, tone or volume change as the writer converts it; what an
// event does not have stays 0.
struct WrittenEvent {
    EventKind kind{};            // note, rest, tone_change or volume_change
    std::uint8_t value = 0;      // the note number (0-97), or the change's parameter; 0 for a rest
    std::uint8_t suffix = 0;     // a note's or rest's length_names index, shown or not; 0 for a change
    std::int32_t ticks = 0;      // a note's or rest's own length; 0 for a change
    std::int32_t rest_ticks = 0; // the rest a note absorbed, 0 if none

    // The time it takes: its own and that of the rest it absorbed.
    constexpr std::int32_t duration() const noexcept { return ticks + rest_ticks; }
};

// Writes the header line.
void write_header();

// Second pass over track 0: writes the body lines and echoes each note name
// on the console.
void convert_track();

} // namespace qormml
