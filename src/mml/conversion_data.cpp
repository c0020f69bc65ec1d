#include "mml/conversion_data.hpp"

#include "mml/body_writer.hpp"
#include "mml/mml_writer.hpp"

#include <charconv>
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
    void write_number(std::int32_t value) noexcept
    {
        std::array<char, 12> digits{};
        const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        take({digits.data(), static_cast<std::size_t>(result.ptr - digits.data())});
    }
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

    void converted(const body::WrittenEvent& event) noexcept
    {
        recording_ = false;
        current_.kind = event.kind;
        current_.value = event.value;
        current_.suffix = event.suffix;
        current_.ticks = event.ticks;
        current_.rest_ticks = event.rest_ticks;
        current_.start = start_;
        start_ += event.ticks + event.rest_ticks;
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
        const ConvertedEvent& event = data.events[i];
        const std::int32_t duration = event.ticks + event.rest_ticks;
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

} // namespace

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
