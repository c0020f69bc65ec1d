#pragma once

#include "driver/song_state.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qormml {

// The range of the unit, the tick length of an eighth note.
inline constexpr std::int32_t smallest_unit = 13;
inline constexpr std::int32_t largest_unit = 25;

constexpr bool is_unit(std::int32_t unit) noexcept
{
    return unit >= smallest_unit && unit <= largest_unit;
}

inline constexpr std::int32_t tempo_numerator = 3000;

// The MML tempo of a unit: a tick is 10 ms, so an eighth of `unit` ticks
// is 3000 / unit eighths, half as many quarters, a minute.
constexpr std::int32_t tempo_for(std::int32_t unit) noexcept
{
    return tempo_numerator / unit;
}

// Threshold i, in hundredths of the unit: the longest duration still written
// with length suffix i ("32", "32.", "16", ...). Index 4, an eighth, covers
// the durations around one unit.
inline constexpr std::array<std::int32_t, length_threshold_count> threshold_hundredths{
    30, 40, 70, 85, 130, 170, 250, 350, 500, 700, 1000, 1400};

// The choices of default_length, by which class of duration is the largest:
// indices into the writer's length_names, "8", "4" and "2" (the writer
// checks them against its table).
inline constexpr std::size_t eighth_length = 4;
inline constexpr std::size_t quarter_length = 6;
inline constexpr std::size_t half_length = 8;

using LengthThresholds = std::array<std::int32_t, length_threshold_count>;

constexpr LengthThresholds length_thresholds_for(std::int32_t unit) noexcept
{
    LengthThresholds thresholds{};
    for (std::size_t i = 0; i < length_threshold_count; ++i) {
        // Exact products rounded down: 0.85 * 20 is 17, never 16.
        thresholds[i] = threshold_hundredths[i] * unit / 100;
    }
    return thresholds;
}

// A duration of 13 ticks or more brought into the unit's range: divided by
// the smallest of 2, 3, 4, ... that gives at most 25 (by 1 when it is in
// range already). The divisor tells its class: 1 plain, 2 double, 3 triple.
struct DurationReduction {
    std::int32_t bin;
    std::int32_t divisor;
};
DurationReduction reduce_duration(std::int32_t duration) noexcept;

// The unit the vote chooses: the bin from 13 to 25 with the most votes, the
// smaller of two with as many.
std::int32_t choose_unit(const DurationVote& vote) noexcept;

// The analysis counts how often each duration below this occurs.
inline constexpr std::int32_t counted_durations = 512;

// Track 0 as the analysis reads it, in numbers: how often each duration
// below counted_durations occurs (a timed event with the one rest after it
// merged), and the vote of all of them.
struct TimedDurations {
    std::array<std::int32_t, counted_durations> counts{};
    DurationVote vote;
};

// Reads track 0 as the analysis does, printing nothing; the song state is
// left as it was. Needs a loaded song.
TimedDurations read_durations() noexcept;

// Sets tempo and length_thresholds from a unit of 13 to 25.
void apply_unit(std::int32_t unit) noexcept;

// First pass over track 0: prints every duration, votes for the tick length
// of an eighth note (the unit), or takes forced_unit where it is one, and
// sets tempo, default_length, length_thresholds and the starting
// current_octave; keeps the vote, the unit and the starting octave.
void analyse_song();

} // namespace qormml
