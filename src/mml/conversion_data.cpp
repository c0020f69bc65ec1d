#include "mml/conversion_data.hpp"

#include "mml/body_writer.hpp"
#include "mml/mml_writer.hpp"

#include <cstdlib>

namespace qormml {

namespace {

// Records each event the writer converts, with where its text stands in the
// MML file, from what the writer writes.
class EventRecorder {
public:
    explicit EventRecorder(ConversionData& data) noexcept : data_(data) { data_.event_count = 0; }

    void write(const ShortText& text) noexcept { take(text.view()); }
    void write(std::string_view text) noexcept { take(text); }
    void write_number(std::int32_t value) noexcept { take(NumberText(value).view()); }
    void write_line(std::string_view text) noexcept
    {
        take(text);
        take("\n");
    }
    void echo(const ShortText&) noexcept {}

    void event_begins() noexcept
    {
        current_ = ConvertedEvent{};
        current_.line = line_;
        current_.column = column_;
        recording_ = true;
    }

    void converted(const WrittenEvent& event) noexcept
    {
        recording_ = false;
        current_.written = event;
        current_.start = start_;
        start_ += event.duration();
        if (data_.event_count < data_.events.size()) {
            data_.events[data_.event_count++] = current_;
        }
    }

private:
    void take(std::string_view text) noexcept
    {
        for (const char c : text) {
            if (c == '\n') {
                ++line_;
                column_ = 0;
                continue;
            }
            if (recording_) {
                current_.text.append({&c, 1});
            }
            ++column_;
        }
    }

    ConversionData& data_;
    ConvertedEvent current_;
    bool recording_ = false;
    std::int32_t line_ = 2; // the body begins after the header line
    std::int32_t column_ = 0;
    std::int32_t start_ = 0;
};

// How often each length of a note or rest occurs, up to the longest that any
// unit writes with a suffix other than "0"; a longer one is a "0" for every
// unit, and fits each exactly.
using TabledLengths = std::array<std::int32_t, body::longest_tabled_duration + 1>;

TabledLengths count_lengths(const ConversionData& data) noexcept
{
    TabledLengths counts{};
    for (std::size_t i = 0; i < data.event_count; ++i) {
        const WrittenEvent& event = data.events[i].written;
        const std::int32_t duration = event.duration();
        if ((event.kind == EventKind::note || event.kind == EventKind::rest) &&
            duration <= static_cast<std::int32_t>(body::longest_tabled_duration)) {
            ++counts[static_cast<std::size_t>(duration)];
        }
    }
    return counts;
}

// The fit of one unit, with the suffixes the writer would choose for it.
UnitFit fit_of(std::int32_t unit, const TabledLengths& counts) noexcept
{
    const body::LengthColumns lengths(length_thresholds_for(unit), song.default_length);
    UnitFit fit{unit, tempo_for(unit), 0};
    for (std::size_t duration = 0; duration < counts.size(); ++duration) {
        const auto ticks = static_cast<std::int32_t>(duration);
        const std::size_t length = lengths.length_index(lengths.column(ticks));
        if (counts[duration] == 0 || length == body::zero_length) {
            continue; // "0" gives the note no length of its own: w = d
        }
        const std::int64_t written = std::int64_t{length_sixty_fourths[length]} * unit;
        fit.error_eighths += counts[duration] * std::llabs(written - std::int64_t{sixty_fourths_per_unit} * ticks);
    }
    return fit;
}

// How the suggestion reads a duration with an eighth of `unit` ticks.
//
// A person writes a song in note values on a grid: a sixteenth is half an
// eighth, so every value is some k sixteenths, k * unit / 2 ticks, and the
// editor keeps the places in whole ticks (an eighth of 13 makes sixteenths
// of 6 and 7). Triplets divide a quarter into three, m * 2 * unit / 3 ticks.
// A duration as the analysis reads it is a note or rest with the one rest
// after it, so a note played short with a rest to fill its value is read
// whole. Each duration is read as the nearest value of either grid, and the
// reading costs points: the likelier, the fewer.
//
//   how near                    points   value                          points
//   within 2/3 tick (rounding)   0       sixteenth, eighth, quarter,
//   within a tick (jitter)       2         half, whole                  0
//   within 1 2/3 ticks           4       dotted eighth, quarter, half   2
//   farther: no value at all     8       any other number of sixteenths 3
//                                        (a note with a rest, a tie)
//                                        a triplet, or several          4
//
// The suggestion is the eighth whose readings cost the fewest points in all.
// Reading by values is what tells 24 from 16 on a song of quarters: both
// write 48 ticks exactly, as a quarter or as a dotted quarter, and a quarter
// is the likelier. A tie goes to the larger eighth, the simpler reading.
//
// Distances are kept in sixths of a tick, where both grids are whole
// numbers: a sixteenth is 3 * unit sixths, an eighth triplet 4 * unit.
enum class Reading : std::uint8_t { exact, near, off };

struct DurationReading {
    std::int32_t points;
    Reading reading;
    bool triplet;
};

constexpr std::int64_t exact_sixths = 4;    // 2/3 tick
constexpr std::int64_t jitter_sixths = 6;   // a tick
constexpr std::int64_t farthest_sixths = 10; // 1 2/3 ticks
constexpr std::int32_t jitter_points = 2;
constexpr std::int32_t far_points = 4;
constexpr std::int32_t off_points = 8;
constexpr std::int32_t dotted_points = 2;
constexpr std::int32_t other_sixteenths_points = 3;
constexpr std::int32_t triplet_points = 4;

constexpr std::int32_t value_points(std::int64_t sixteenths) noexcept
{
    switch (sixteenths) {
    case 1: case 2: case 4: case 8: case 16: return 0;
    case 3: case 6: case 12: return dotted_points;
    default: return other_sixteenths_points;
    }
}

constexpr DurationReading read_as(std::int32_t duration, std::int32_t unit) noexcept
{
    const std::int64_t sixths = 6 * std::int64_t{duration};
    DurationReading best{off_points, Reading::off, false};
    const auto consider = [&](std::int64_t value_sixths, std::int32_t points, bool triplet) {
        const std::int64_t distance = sixths > value_sixths ? sixths - value_sixths : value_sixths - sixths;
        if (distance > farthest_sixths) {
            return;
        }
        const bool exact = distance <= exact_sixths;
        points += exact ? 0 : distance <= jitter_sixths ? jitter_points : far_points;
        if (points < best.points) {
            best = {points, exact ? Reading::exact : Reading::near, triplet};
        }
    };
    // The nearest of each grid: round(2d / unit) sixteenths, round(3d / 2unit)
    // triplet eighths. No other value of either lies within 1 2/3 ticks: the
    // grids' steps are at least 6.5 ticks.
    const std::int64_t sixteenths = (4 * std::int64_t{duration} + unit) / (2 * unit);
    if (sixteenths >= 1) {
        consider(3 * sixteenths * unit, value_points(sixteenths), false);
    }
    const std::int64_t triplet_eighths = (3 * std::int64_t{duration} + unit) / (2 * unit);
    if (triplet_eighths >= 1 && triplet_eighths % 3 != 0) { // every third is a number of sixteenths
        consider(4 * triplet_eighths * unit, triplet_points, true);
    }
    return best;
}

static_assert(read_as(48, 24).points == 0 && read_as(48, 16).points == dotted_points);
static_assert(read_as(16, 24).triplet && read_as(6, 13).reading == Reading::exact);

} // namespace

UnitSuggestion suggest_unit() noexcept
{
    const TimedDurations durations = read_durations();
    UnitSuggestion suggestion;
    std::int64_t fewest = 0;
    for (std::int32_t unit = smallest_unit; unit <= largest_unit; ++unit) {
        std::int64_t points = 0;
        for (std::size_t d = 1; d < durations.counts.size(); ++d) {
            if (durations.counts[d] != 0) {
                points += durations.counts[d] * std::int64_t{read_as(static_cast<std::int32_t>(d), unit).points};
            }
        }
        suggestion.points[static_cast<std::size_t>(unit - smallest_unit)] = points;
        if (unit == smallest_unit || points <= fewest) { // a tie to the larger
            fewest = points;
            suggestion.unit = unit;
        }
    }
    suggestion.tempo = tempo_for(suggestion.unit);
    for (std::size_t d = 1; d < durations.counts.size(); ++d) {
        const std::int32_t count = durations.counts[d];
        if (count == 0) {
            continue;
        }
        const DurationReading reading = read_as(static_cast<std::int32_t>(d), suggestion.unit);
        suggestion.durations += count;
        switch (reading.reading) {
        case Reading::exact: suggestion.exact += count; break;
        case Reading::near: suggestion.near += count; break;
        case Reading::off: suggestion.off += count; break;
        }
        suggestion.triplets += reading.triplet ? count : 0;
    }
    if (suggestion.durations == 0) {
        suggestion.unit = choose_unit(durations.vote);
        suggestion.tempo = tempo_for(suggestion.unit);
    }
    return suggestion;
}

void describe_conversion(ConversionData& data) noexcept
{
    data.unit = song.unit;
    data.tempo = song.tempo;
    data.default_length = length_names[song.default_length];
    data.thresholds = song.length_thresholds;
    data.vote = song.vote;

    EventRecorder recorder(data);
    body::replay_body(recorder);

    const TabledLengths counts = count_lengths(data);
    for (std::int32_t unit = smallest_unit; unit <= largest_unit; ++unit) {
        data.fits[static_cast<std::size_t>(unit - smallest_unit)] = fit_of(unit, counts);
    }
}

} // namespace qormml
