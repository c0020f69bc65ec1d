#pragma once

// The writer's walk over track 0, shared by everything made from the
// writer's reading: the MML file, the conversion as data and the MIDI file
// in written lengths. The walk hands every text it writes and every event it
// converts to an Output:
//
//   write(ShortText), write(string_view), write_number(int32), write_line(string_view)
//                               the MML text
//   echo(ShortText)             a note's name, for the console
//   event_begins()              the MML text of an event follows
//   converted(WrittenEvent)     that event, once its text is written
//
// The MML file's Output passes the texts on and does nothing with the
// events, so the command pays nothing for them.

#include "analysis/analyse_song.hpp"
#include "driver/song_state.hpp"
#include "driver/text_stream.hpp"
#include "mml/mml_text.hpp"
#include "mml/mml_writer.hpp"
#include "song/track_cursor.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qormml::body {

inline constexpr std::int32_t ticks_per_line = 1000;
// A rest right after a note joins the note unless it is at least this many
// ticks longer than the note: shorter, it is taken for the gap of a detached
// note rather than a pause of its own.
inline constexpr std::int32_t rest_absorb_margin = 8;

// The longest duration that any unit gives a suffix other than "0": the last
// threshold of the largest unit.
inline constexpr std::size_t longest_tabled_duration = 350;
static_assert(longest_tabled_duration == std::size_t{threshold_hundredths.back() * largest_unit / 100});
inline constexpr std::size_t length_count = length_names.size();
inline constexpr std::size_t zero_length = length_count - 1; // "0", past the last threshold

// How long a note or rest lasts as written, in parts of which `per_quarter`
// (a multiple of 16, so that a "32." is whole) make a quarter: its suffix's
// value ("8" an eighth); or, as "0" says nothing of the length, the event's
// own with the rest it absorbed, d / (2 * unit) quarters, rounded to the
// nearest `grain` parts (a half up) and at least one grain.
constexpr std::int64_t written_length(const WrittenEvent& event, std::int32_t unit, std::int64_t per_quarter,
                                      std::int64_t grain) noexcept
{
    constexpr std::int64_t sixty_fourths_per_quarter = 2 * sixty_fourths_per_unit;
    if (event.suffix != zero_length) {
        return length_sixty_fourths[event.suffix] * per_quarter / sixty_fourths_per_quarter;
    }
    const std::int64_t per_grain = 2 * std::int64_t{unit} * grain; // ticks * per_quarter a grain
    const std::int64_t grains = (2 * event.duration() * per_quarter + per_grain) / (2 * per_grain);
    return (grains > 0 ? grains : 1) * grain;
}

// "o1" to "o9", by octave.
inline constexpr auto octave_commands = [] {
    std::array<ShortText, octave_of(highest_note) + 1> table{};
    for (std::size_t octave = 1; octave < table.size(); ++octave) {
        table[octave].append("o").append(small_numbers[octave].view());
    }
    return table;
}();
static_assert(octave_commands.back().view() == "o9");

// Ready-made texts for every note and rest with every length suffix, by
// column: columns 0 to 12 carry length_names[column], the last column none
// (the default length).
inline constexpr std::size_t default_column = length_count;
inline constexpr std::size_t column_count = length_count + 1;
using WrittenTexts = std::array<ShortText, column_count>;

constexpr WrittenTexts with_suffixes(std::string_view name)
{
    WrittenTexts texts{};
    for (std::size_t column = 0; column < column_count; ++column) {
        texts[column].append(name).append(column == default_column ? "" : length_names[column]);
    }
    return texts;
}

inline constexpr std::array<WrittenTexts, notes_per_octave> pitch_texts = [] {
    std::array<WrittenTexts, notes_per_octave> table{};
    for (std::size_t pitch = 0; pitch < table.size(); ++pitch) {
        table[pitch] = with_suffixes(note_names[pitch]);
    }
    return table;
}();

// What a note number is written as: its octave, and the texts of its pitch.
struct WrittenNote {
    std::int32_t octave;
    const WrittenTexts* texts;
};
inline constexpr std::array<WrittenNote, highest_note + 1> written_notes = [] {
    std::array<WrittenNote, highest_note + 1> table{};
    for (std::size_t number = 0; number < table.size(); ++number) {
        table[number] = {octave_of(static_cast<std::uint8_t>(number)), &pitch_texts[number % pitch_texts.size()]};
    }
    return table;
}();
inline constexpr WrittenTexts written_rests = with_suffixes("r");

// The MML text's buffer holds the largest file only while no event writes
// more than longest_event_text: a note with its octave command, a rest, a
// change with its three digits.
constexpr bool within_event_text(const WrittenTexts& texts, std::size_t before) noexcept
{
    for (const ShortText& text : texts) {
        if (before + text.size() > longest_event_text) {
            return false;
        }
    }
    return true;
}
static_assert([] {
    for (const WrittenTexts& texts : pitch_texts) {
        if (!within_event_text(texts, octave_commands.back().size())) {
            return false;
        }
    }
    return within_event_text(written_rests, 0) && std::string_view("@255").size() <= longest_event_text;
}());

// The length suffix of every duration for one set of thresholds and default
// length, as a column of the texts above. One table a conversion: a lookup
// per note instead of a search of the thresholds.
class LengthColumns {
public:
    LengthColumns(const LengthThresholds& thresholds, std::size_t default_length) noexcept
        : default_length_(default_length)
    {
        std::size_t duration = 0;
        for (std::size_t index = 0; index < length_count; ++index) {
            const std::size_t last =
                index < length_threshold_count ? static_cast<std::size_t>(thresholds[index]) : longest_tabled_duration;
            for (; duration <= last && duration < columns_.size(); ++duration) {
                columns_[duration] = static_cast<std::uint8_t>(column_of(index));
            }
        }
    }

    // The column for a duration: that of the first threshold it does not
    // exceed, of "0" past the last.
    std::size_t column(std::int32_t duration) const noexcept
    {
        const auto ticks = static_cast<std::size_t>(duration);
        return ticks < columns_.size() ? columns_[ticks] : column_of(zero_length);
    }

    // The length_names index of a column, whether or not its text shows it.
    std::size_t length_index(std::size_t column) const noexcept
    {
        return column == default_column ? default_length_ : column;
    }

private:
    // The column of a length suffix: its own, or none for the default.
    std::size_t column_of(std::size_t index) const noexcept
    {
        return index == default_length_ ? default_column : index;
    }

    std::size_t default_length_;
    std::array<std::uint8_t, longest_tabled_duration + 1> columns_;
};

// The body of the MML file. A note is written as one ready-made text, its
// name and its length suffix, found by two table lookups.
template <class Output>
class BodyWriter {
public:
    explicit BodyWriter(Output& out) noexcept : out_(out), lengths_(song.length_thresholds, song.default_length) {}

    void note(std::uint8_t number, std::int32_t ticks, std::int32_t rest_ticks) noexcept
    {
        const std::int32_t duration = ticks + rest_ticks;
        add_to_line(duration);
        out_.event_begins();
        const WrittenNote& note = written_notes[number];
        if (note.octave != song.current_octave) {
            song.current_octave = note.octave;
            out_.write(octave_commands[static_cast<std::size_t>(note.octave)]);
        }
        const std::size_t column = lengths_.column(duration);
        out_.write((*note.texts)[column]);
        out_.echo((*note.texts)[default_column]);
        out_.converted({.kind = EventKind::note,
                        .value = number,
                        .suffix = length_index(column),
                        .ticks = ticks,
                        .rest_ticks = rest_ticks});
        close_full_line();
    }

    void rest(std::int32_t ticks) noexcept
    {
        add_to_line(ticks);
        out_.event_begins();
        const std::size_t column = lengths_.column(ticks);
        out_.write(written_rests[column]);
        out_.converted({.kind = EventKind::rest, .suffix = length_index(column), .ticks = ticks});
        close_full_line();
    }

    void change(const Event& event, std::string_view command) noexcept
    {
        add_to_line(0);
        out_.event_begins();
        const auto parameter = static_cast<std::uint8_t>(event.value);
        out_.write(command);
        out_.write_number(parameter);
        out_.converted({.kind = event.kind, .value = parameter});
    }

    void finish() noexcept
    {
        if (line_ticks_ != 0) {
            out_.write_line(";");
        }
    }

private:
    // line_ticks_ is 0 exactly while no line is open. Whatever opens a line
    // marks it open, even a change or a note of 0 ticks, so "Play:" is
    // written once per line and every line gets its ";".
    void add_to_line(std::int32_t ticks) noexcept
    {
        if (line_ticks_ == 0) {
            out_.write("Play:");
            line_ticks_ = ticks > 0 ? ticks : 1;
        } else {
            line_ticks_ += ticks;
        }
    }

    std::uint8_t length_index(std::size_t column) const noexcept
    {
        return static_cast<std::uint8_t>(lengths_.length_index(column));
    }

    void close_full_line() noexcept
    {
        if (line_ticks_ > ticks_per_line) {
            out_.write_line(";");
            line_ticks_ = 0;
        }
    }

    Output& out_;
    LengthColumns lengths_;
    std::int32_t line_ticks_ = 0;
};

// The length of the rest right after a note of `ticks` when that rest is
// short enough to belong to the note, with the cursor after it; otherwise 0,
// with the cursor left on the rest, to be read as an event of its own.
inline std::int32_t absorbed_rest(std::int32_t ticks) noexcept
{
    TrackCursor& cursor = song.cursor;
    if (cursor.byte() != rest_event) {
        return 0;
    }
    const TrackCursor::Mark rest_at = cursor.mark();
    const std::int32_t rest = cursor.event().value;
    if (rest < ticks + rest_absorb_margin) {
        return rest;
    }
    cursor.back_to(rest_at);
    return 0;
}

// The writer's walk over track 0, from current_octave as the analysis left
// it. The loader walked this same grammar to the end byte, so the walk ends
// there and reads nothing beyond it.
template <class Output>
void walk_body(Output& out) noexcept
{
    BodyWriter<Output> body(out);
    TrackCursor& cursor = song.cursor;
    cursor.start();
    while (cursor.in_events()) {
        // Dispatched on the kind before the read, so that each case reads
        // its own kind of event: one branch an event, not one before the read
        // and another after it.
        switch (classify(cursor.byte())) {
        case EventKind::note: {
            const Event note = cursor.event();
            body.note(note.byte, note.value, absorbed_rest(note.value));
            break;
        }
        case EventKind::rest: body.rest(cursor.event().value); break;
        case EventKind::tone_change: body.change(cursor.event(), "@"); break;
        case EventKind::volume_change: body.change(cursor.event(), "v"); break;
        case EventKind::end: // the walk is over once the cursor has passed it
        case EventKind::timed_other:
        case EventKind::other: static_cast<void>(cursor.event()); break;
        }
    }
    body.finish();
}

// The writer's walk once more, after the analysis, for another Output:
// from the starting octave, as the MML file was written, and leaving the
// cursor and current_octave as they were, so that it may come before the
// MML file's own walk as well as after it.
template <class Output>
void replay_body(Output& out) noexcept
{
    const TrackCursor cursor = song.cursor;
    const std::int32_t octave = song.current_octave;
    song.current_octave = song.starting_octave;
    walk_body(out);
    song.cursor = cursor;
    song.current_octave = octave;
}

// An Output for what needs the events alone: the written MIDI file and the
// sheet music. All of them share one walk, through converted().
class EventsOnly {
public:
    void write(const ShortText&) noexcept {}
    void write(std::string_view) noexcept {}
    void write_number(std::int32_t) noexcept {}
    void write_line(std::string_view) noexcept {}
    void echo(const ShortText&) noexcept {}
    void event_begins() noexcept {}
    virtual void converted(const WrittenEvent& event) noexcept = 0;

protected:
    EventsOnly() = default;
    EventsOnly(const EventsOnly&) = default;
    EventsOnly& operator=(const EventsOnly&) = default;
    ~EventsOnly() = default;
};

// The writer's walk once more, for what needs the events alone.
inline void replay_events(EventsOnly& out) noexcept
{
    replay_body(out);
}

} // namespace qormml::body
