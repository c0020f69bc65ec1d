#pragma once

// The conversion as data, for what shows or plays a song beside its MML
// text: what the analysis counted and chose, how well every unit would fit,
// and track 0's notes, rests, tone and volume changes as the writer reads
// and writes them.

#include "analysis/analyse_song.hpp"
#include "driver/song_state.hpp"
#include "driver/text_stream.hpp"
#include "mml/mml_writer.hpp"
#include "song/event_stream.hpp"
#include "song/song_file.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qormml {

inline constexpr std::size_t unit_count = largest_unit - smallest_unit + 1;

// How well a unit would fit track 0: the error is the sum, over the notes
// and rests as the writer sees them, of |w - d| in song ticks, where
//   d is the event's length with the rest it absorbed, and
//   w is the length written for d with this unit's thresholds: an eighth
//     ("8") is `unit` ticks, so "4." is 3 * unit and "32" is unit / 4;
//     a "0" counts as w = d.
// w is a whole number of eighths of a tick (a sixty-fourth note is unit / 8
// ticks), so the error is kept in eighths of a tick, exactly:
//   error_eighths = sum |length_sixty_fourths[suffix] * unit - 8 * d|.
struct UnitFit {
    std::int32_t unit = 0;
    std::int32_t tempo = 0;
    std::int64_t error_eighths = 0;

    constexpr double error() const noexcept { return static_cast<double>(error_eighths) / 8.0; }
};

// One converted event of track 0: the writer's event, and where it stands.
// All zero to begin with, so that a ConversionData of static storage takes no
// room in the program file.
struct ConvertedEvent {
    WrittenEvent written;
    // In song ticks from the first event: notes and rests take their time,
    // absorbed rests included; everything else takes none.
    std::int32_t start = 0;
    std::int32_t line = 0;   // of the MML file, 1 being the header line
    std::int32_t column = 0; // the byte offset of the event's text in its line
    ShortText text;          // "o7c2.", "r4", "@5": the event's text, octave command included
};

struct ConversionData {
    std::int32_t unit = 0;
    std::int32_t tempo = 0;
    std::string_view default_length; // its suffix text, "8", "4" or "2"
    LengthThresholds thresholds{};
    DurationVote vote;
    std::array<UnitFit, unit_count> fits{};
    std::size_t event_count = 0;
    std::array<ConvertedEvent, most_events_per_track> events{};
};

// The eighth that track 0 was most likely written with, by the durations as
// the analysis reads them (each timed event with the one rest after it), and
// how that eighth reads them. A track with no duration to read gets the
// vote's unit.
struct UnitSuggestion {
    std::int32_t unit = 0;
    std::int32_t tempo = 0;
    std::int32_t durations = 0; // the durations read (of 1 to 511 ticks)
    std::int32_t exact = 0;     // read as a value of that eighth to the rounding of a tick
    std::int32_t near = 0;      // read as one to a tick and a half: a tick of jitter
    std::int32_t triplets = 0;  // of those two, read as triplets
    std::int32_t off = 0;       // read as no value of that eighth
    // The points of every unit from 13 to 25 (see suggest_unit): the
    // fewest, the likelier.
    std::array<std::int64_t, unit_count> points{};
};

// Needs a loaded song; the song state is left as it was.
UnitSuggestion suggest_unit() noexcept;

// After a run's analysis (before or after its writing), fills `data` from
// the song state. Reads track 0 through the writer's own walk; the song
// state is left as it was.
void describe_conversion(ConversionData& data) noexcept;

} // namespace qormml
