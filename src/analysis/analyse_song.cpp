#include "analysis/analyse_song.hpp"

#include "driver/messages.hpp"
#include "driver/song_state.hpp"
#include "song/track_cursor.hpp"

#include <array>
#include <cstdint>
#include <tuple>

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

// Bins 12 to 26 receive votes.
static_assert(std::tuple_size_v<decltype(DurationVote::bins)> == std::size_t{largest_unit + 2});

// Votes `count` times with a duration of 13 ticks or more.
void cast_vote(DurationVote& vote, std::int32_t duration, std::int32_t count)
{
    const DurationReduction reduced = reduce_duration(duration);
    switch (reduced.divisor) {
    case 1: vote.plain += count; break;
    case 2: vote.double_length += count; break;
    case 3: vote.triple_length += count; break;
    default: break; // 78 ticks and more count in no class
    }
    const auto bin = static_cast<std::size_t>(reduced.bin);
    vote.bins[bin - 1] += count;
    vote.bins[bin] += count;
    vote.bins[bin + 1] += count;
}

// The walk counts how often each duration below counted_durations occurs
// and votes with the counts afterwards: one addition per event instead of a
// vote each. Longer durations, which are rare, vote as they come.
struct DurationCounts {
    std::array<std::int32_t, counted_durations> counts{};
    DurationVote vote; // the votes of the longer durations

    void add(std::int32_t duration)
    {
        if (duration < counted_durations) {
            ++counts[static_cast<std::size_t>(duration)];
        } else {
            cast_vote(vote, duration, 1);
        }
    }

    DurationVote votes() const
    {
        DurationVote all = vote;
        // Most durations never occur: eight counts are looked at together,
        // and one by one only where any of them is not zero.
        constexpr std::size_t group = 8;
        static_assert(counted_durations % group == 0);
        for (std::size_t first = 0; first < counts.size(); first += group) {
            std::int32_t any = 0;
            for (std::size_t i = first; i < first + group; ++i) {
                any |= counts[i];
            }
            if (any == 0) {
                continue;
            }
            for (std::size_t i = first; i < first + group; ++i) {
                const auto duration = static_cast<std::int32_t>(i);
                if (counts[i] != 0 && duration >= shortest_voting_duration) {
                    cast_vote(all, duration, counts[i]);
                }
            }
        }
        return all;
    }
};

// "%d ": a table lookup and one copy for the numbers nearly every song has.
constexpr SmallNumbers numbers_and_blank = small_number_table(" ");

void print_with_blank(std::int32_t number)
{
    if (number >= 0 && number < small_number_limit) {
        song.console.write(numbers_and_blank[static_cast<std::size_t>(number)]);
    } else {
        song.console.write_number(number);
        song.console.write(" ");
    }
}

// Walks track 0, counting every timed event (notes, the bytes 0x62-0x7F
// and rests) and, for the console, printing it; gives the votes, and where
// the durations are not printed, their counts too. It stops at the first
// 0xFF under the cursor, or once the cursor has passed the end byte,
// whichever comes first. The counts stay local to the walk, so that nothing
// it stores can be taken for the song state.
template <bool Printed>
auto walk_durations()
{
    DurationCounts durations;
    const auto result = [&durations] {
        if constexpr (Printed) {
            return durations.votes();
        } else {
            return TimedDurations{durations.counts, durations.votes()};
        }
    };
    TrackCursor& cursor = song.cursor;
    cursor.start();
    while (cursor.in_events()) {
        const std::uint8_t event = cursor.byte();
        switch (classify(event)) {
        case EventKind::end:
            return result();
        case EventKind::note:
            if (song.current_octave == 0) {
                song.current_octave = octave_of(event);
            }
            break;
        case EventKind::timed_other:
        case EventKind::rest:
            break;
        case EventKind::tone_change:
        case EventKind::volume_change:
        case EventKind::other:
            // A byte and a length field, a change's parameter too: the
            // analysis's own stepping, out of step after a parameter 0xFF.
            skip_event();
            continue;
        }
        const std::int32_t duration = read_timed_duration();
        if constexpr (Printed) {
            print_with_blank(duration);
        }
        durations.add(duration);
    }
    return result();
}

// Bin 13 takes part in the choice but is not shown: the tally shows 14 to 25.
void print_tally(const DurationVote& vote)
{
    for (std::int32_t bin = smallest_unit + 1; bin <= largest_unit; ++bin) {
        print_with_blank(vote.bins[static_cast<std::size_t>(bin)]);
    }
}

std::size_t choose_default_length(const DurationVote& vote)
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

std::int32_t choose_unit(const DurationVote& vote) noexcept
{
    std::int32_t unit = smallest_unit;
    for (std::int32_t bin = smallest_unit + 1; bin <= largest_unit; ++bin) {
        if (vote.bins[static_cast<std::size_t>(bin)] > vote.bins[static_cast<std::size_t>(unit)]) {
            unit = bin;
        }
    }
    return unit;
}

TimedDurations read_durations() noexcept
{
    const TrackCursor cursor = song.cursor;
    const std::int32_t octave = song.current_octave;
    const TimedDurations durations = walk_durations<false>();
    song.cursor = cursor;
    song.current_octave = octave;
    return durations;
}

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
    song.tempo = tempo_for(unit);
    song.length_thresholds = length_thresholds_for(unit);
}

void analyse_song()
{
    song.console.write_line(messages::tempo_question.cp932);
    song.current_octave = 0;
    song.vote = walk_durations<true>();
    song.console.write("\n");

    song.console.write_line(messages::tally.cp932);
    print_tally(song.vote);
    // A unit chosen by hand replaces the vote's choice, and nothing else: the
    // tally and the default length stay as counted.
    song.unit = is_unit(song.forced_unit) ? song.forced_unit : choose_unit(song.vote);
    apply_unit(song.unit);
    song.console.write(messages::tempo_before.cp932);
    song.console.write_number(song.tempo);
    song.console.write_line(messages::tempo_after.cp932);

    song.default_length = choose_default_length(song.vote);
    song.starting_octave = song.current_octave;
}

} // namespace qormml
