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

#include <array>
#include <string_view>

namespace qormml {

inline constexpr std::array<std::string_view, 13> length_names{
    "32", "32.", "16", "16.", "8", "8.", "4", "4.", "2", "2.", "1", "1.", "0"};

inline constexpr std::array<std::string_view, 12> note_names{
    "c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};

// Writes the header line.
void write_header();

// Second pass over track 0: writes the body lines and echoes each note name
// on the console.
void convert_track();

} // namespace qormml
