#pragma once

#include <cstdint>

namespace qormml {

// The range of the unit, the tick length of an eighth note.
inline constexpr std::int32_t smallest_unit = 13;
inline constexpr std::int32_t largest_unit = 25;

// A duration of 13 ticks or more brought into the unit's range: divided by
// the smallest of 2, 3, 4, ... that gives at most 25 (by 1 when it is in
// range already). The divisor tells its class: 1 plain, 2 double, 3 triple.
struct DurationReduction {
    std::int32_t bin;
    std::int32_t divisor;
};
DurationReduction reduce_duration(std::int32_t duration) noexcept;

// Sets tempo and length_thresholds from the chosen unit.
void apply_unit(std::int32_t unit) noexcept;

// First pass over track 0: prints every duration, votes for the tick length
// of an eighth note (the unit), and sets tempo, default_length,
// length_thresholds and the starting current_octave.
void analyse_song();

} // namespace qormml
