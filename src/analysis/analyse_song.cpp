#include "analysis/analyse_song.hpp"

#include "driver/messages.hpp"
#include "driver/song_state.hpp"
#include "song/event_stream.hpp"

#include <array>
#include <cstdint>

namespace qormml {

namespace {

// How the unit is found.
//
// The song gives durations in ticks, and the unit we want is the length of an
// eighth note, somewhere between 13 and 25 ticks. Every duration of 13 ticks
// or more is brought into that range by the smallest divisor that gets it
// there (2, 3, 4, ...), so a quarter or a dotted half of the same tempo lands
// near the eighth it is made of. The result names a bin. A player's timing is
// rarely exact, so each duration votes for its own bin and both neighbours:
// 23, 24 and 25 then all back the same tempo. The unit is the bin with the
// most votes; a tie goes to the smaller bin, that is the faster tempo.
//
// On the way each duration is counted as plain (13-25 ticks, no division),
// double (26-51) or triple (52-77); whichever class is largest decides the
// default note length of the MML file.

constexpr std::int32_t shortest_voting_duration = smallest_unit;
constexpr std::int32_t tempo_numerator = 3000;

// Indices into length_names.
constexpr std::int32_t eighth_length = 4;
constexpr std::int32_t quarter_length = 6;
constexpr std::int32_t half_length = 8;

// Threshold i, in hundredths of the unit: the longest duration still written
// with length suffix i ("32", "32.", "16", ...). Index 4, an eighth, covers
// the durations around one unit.
constexpr std::array<std::int32_t, length_threshold_count> threshold_hundredths{
    30, 40, 70, 85, 130, 170, 250, 350, 500, 700, 1000, 1400};

struct Vote {
    std::array<std::int32_t, largest_unit + 2> bins{}; // bins 12 to 26 receive votes
    std::int32_t plain = 0;
    std::int32_t double_length = 0;
    std::int32_t triple_length = 0;
};

// Votes with a duration of 13 ticks or more.
void cast_vote(Vote& vote, std::int32_t duration)
{
    const DurationReduction reduced = reduce_duration(duration);
    switch (reduced.divisor) {
    case 1: ++vote.plain; break;
    case 2: ++vote.double_length; break;
    case 3: ++vote.triple_length; break;
    default: break; // 78 ticks and more count in no class
    }
    const auto bin = static_cast<std::size_t>(reduced.bin);
    ++vote.bins[bin - 1];
    ++vote.bins[bin];
    ++vote.bins[bin + 1];
}

void print_with_blank(std::int32_t duration)
{
    song.console.write_number(duration);
    song.console.write(" ");
}

// Walks track 0, printing and voting every timed event. Notes, the bytes
// 0x62-0x7F and rests are timed; everything from 0x81 up is stepped over with
// its length field, so a tone or volume change loses its parameter byte here
// as if it were one. A parameter 0xFF therefore puts the walk out of step
// with the events; it stops at the first 0xFF under the cursor, or once the
// cursor has passed the end byte, whichever comes first.
Vote walk_durations()
{
    Vote vote;
    song.cursor = first_event_offset;
    while (song.cursor <= song.end_offset && byte_at_cursor() != end_event) {
        const std::uint8_t event = byte_at_cursor();
        if (event > rest_event) {
            skip_event();
            continue;
        }
        if (song.current_octave == 0 && event <= highest_note) {
            song.current_octave = octave_of(event);
        }
        ++song.cursor;
        std::int32_t duration = read_length();
        // One rest right after a timed event belongs to it, however long.
        if (byte_at_cursor() == rest_event) {
            ++song.cursor;
            duration += read_length();
        }
        print_with_blank(duration);
        if (duration >= shortest_voting_duration) {
            cast_vote(vote, duration);
        }
    }
    return vote;
}

// Bin 13 takes part in the choice but is not shown: the tally shows 14 to 25.
std::int32_t choose_unit(const Vote& vote)
{
    std::int32_t unit = smallest_unit;
    for (std::int32_t bin = smallest_unit + 1; bin <= largest_unit; ++bin) {
        const std::int32_t count = vote.bins[static_cast<std::size_t>(bin)];
        print_with_blank(count);
        if (count > vote.bins[static_cast<std::size_t>(unit)]) {
            unit = bin;
        }
    }
    return unit;
}

std::int32_t choose_default_length(const Vote& vote)
{
    if (vote.double_length < vote.plain && vote.triple_length < vote.plain) {
        return eighth_length;
    }
    if (vote.triple_length < vote.double_length) {
        return quarter_length;
    }
    return half_length;
}

} // namespace

DurationReduction reduce_duration(std::int32_t duration) noexcept
{
    // The smallest divisor m >= 2 with duration / m <= 25 is the smallest m
    // with duration < 26 * m, that is duration / 26 + 1. Durations of 25 or
    // less are not divided at all.
    const std::int32_t divisor = duration <= largest_unit ? 1 : duration / (largest_unit + 1) + 1;
    return {duration / divisor, divisor};
}

void apply_unit(std::int32_t unit) noexcept
{
    song.tempo = tempo_numerator / unit;
    for (std::size_t i = 0; i < length_threshold_count; ++i) {
        // Exact products rounded down: 0.85 * 20 is 17, never 16.
        song.length_thresholds[i] = threshold_hundredths[i] * unit / 100;
    }
}

void analyse_song()
{
    song.console.write(messages::tempo_question.cp932);
    song.console.write("\n");
    song.current_octave = 0;

    const Vote vote = walk_durations();

    song.console.write("\n");
    song.console.write(messages::tally.cp932);
    song.console.write("\n");
    apply_unit(choose_unit(vote));
    song.console.write(messages::tempo_before.cp932);
    song.console.write_number(song.tempo);
    song.console.write(messages::tempo_after.cp932);
    song.console.write("\n");

    song.default_length = choose_default_length(vote);
}

} // namespace qormml
