#include "mml/mml_writer.hpp"

#include "driver/messages.hpp"
#include "driver/song_state.hpp"
#include "mml/mml_text.hpp"
#include "song/event_stream.hpp"

#include <cstdint>

namespace qormml {

namespace {

constexpr std::int32_t ticks_per_line = 1000;
// A rest right after a note joins the note unless it is at least this many
// ticks longer than the note: shorter, it is taken for the gap of a detached
// note rather than a pause of its own.
constexpr std::int32_t rest_absorb_margin = 8;

// The longest duration that any unit gives a suffix other than "0": the last
// threshold of the largest unit, 14 times 25.
constexpr std::size_t longest_tabled_duration = 350;
constexpr std::size_t length_count = length_names.size();

// "o1" to "o9", by octave.
constexpr std::array<ShortText, 10> octave_commands = [] {
    std::array<ShortText, 10> table{};
    for (std::size_t octave = 1; octave < table.size(); ++octave) {
        table[octave].append("o").append(small_numbers[octave].view());
    }
    return table;
}();

// Ready-made texts for every note and rest with every length suffix, by
// column: columns 0 to 12 carry length_names[column], the last column none
// (the default length).
constexpr std::size_t default_column = length_count;
constexpr std::size_t column_count = length_count + 1;
using WrittenTexts = std::array<ShortText, column_count>;

constexpr WrittenTexts with_suffixes(std::string_view name)
{
    WrittenTexts texts{};
    for (std::size_t column = 0; column < column_count; ++column) {
        texts[column].append(name).append(column == default_column ? "" : length_names[column]);
    }
    return texts;
}

constexpr std::array<WrittenTexts, notes_per_octave> pitch_texts = [] {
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
constexpr std::array<WrittenNote, highest_note + 1> written_notes = [] {
    std::array<WrittenNote, highest_note + 1> table{};
    for (std::size_t number = 0; number < table.size(); ++number) {
        table[number] = {octave_of(static_cast<std::uint8_t>(number)), &pitch_texts[number % pitch_texts.size()]};
    }
    return table;
}();
constexpr WrittenTexts written_rests = with_suffixes("r");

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
        if (!within_event_text(texts, octave_commands[9].size())) {
            return false;
        }
    }
    return within_event_text(written_rests, 0) && std::string_view("@255").size() <= longest_event_text;
}());

// The body of the MML file. A note is written as one ready-made text, its
// name and its length suffix, found by two table lookups; the one table made
// per conversion gives each duration its column, for this song's thresholds
// and default length.
class BodyWriter {
public:
    BodyWriter() noexcept
    {
        std::size_t duration = 0;
        for (std::size_t index = 0; index < length_count; ++index) {
            const std::size_t last = index < length_threshold_count
                                         ? static_cast<std::size_t>(song.length_thresholds[index])
                                         : longest_tabled_duration;
            for (; duration <= last && duration < columns_.size(); ++duration) {
                columns_[duration] = static_cast<std::uint8_t>(column_of(index));
            }
        }
    }

    void note(std::uint8_t number, std::int32_t duration) noexcept
    {
        add_to_line(duration);
        const WrittenNote& note = written_notes[number];
        if (note.octave != song.current_octave) {
            song.current_octave = note.octave;
            song.mml.write(octave_commands[static_cast<std::size_t>(note.octave)]);
        }
        song.mml.write((*note.texts)[column(duration)]);
        song.console.write((*note.texts)[default_column]);
        close_full_line();
    }

    void rest(std::int32_t duration) noexcept
    {
        add_to_line(duration);
        song.mml.write(written_rests[column(duration)]);
        close_full_line();
    }

    void change(std::string_view command, std::uint8_t parameter) noexcept
    {
        add_to_line(0);
        song.mml.write(command);
        song.mml.write_number(parameter);
    }

    void finish() noexcept
    {
        if (line_ticks_ != 0) {
            song.mml.write_line(";");
        }
    }

private:
    // line_ticks_ is 0 exactly while no line is open. Whatever opens a line
    // marks it open, even a change or a note of 0 ticks, so "Play:" is
    // written once per line and every line gets its ";".
    void add_to_line(std::int32_t ticks) noexcept
    {
        if (line_ticks_ == 0) {
            song.mml.write("Play:");
            line_ticks_ = ticks > 0 ? ticks : 1;
        } else {
            line_ticks_ += ticks;
        }
    }

    // The column of a length suffix: its own, or none for the default.
    static std::size_t column_of(std::size_t index) noexcept
    {
        return index == song.default_length ? default_column : index;
    }

    // The column for a duration: that of the first threshold it does not
    // exceed, of "0" past the last.
    std::size_t column(std::int32_t duration) const noexcept
    {
        const auto ticks = static_cast<std::size_t>(duration);
        return ticks < columns_.size() ? columns_[ticks] : column_of(length_threshold_count);
    }

    void close_full_line() noexcept
    {
        if (line_ticks_ > ticks_per_line) {
            song.mml.write_line(";");
            line_ticks_ = 0;
        }
    }

    std::array<std::uint8_t, longest_tabled_duration + 1> columns_;
    std::int32_t line_ticks_ = 0;
};

// A note's duration, with the rest after it when that rest is short enough
// to belong to the note; otherwise the cursor is left on the rest.
std::int32_t note_duration() noexcept
{
    const std::int32_t duration = read_length();
    if (byte_at_cursor() != rest_event) {
        return duration;
    }
    const std::size_t rest_at = song.cursor.offset;
    ++song.cursor.offset;
    const std::int32_t rest = read_length();
    if (rest < duration + rest_absorb_margin) {
        return duration + rest;
    }
    song.cursor.offset = rest_at;
    return duration;
}

} // namespace

void write_header()
{
    auto& mml = song.mml;
    mml.write("Play:t");
    mml.write_number(song.tempo);
    mml.write(" @");
    mml.write_number(track_byte(track_tone_offset));
    mml.write(" v");
    mml.write_number(track_byte(track_volume_offset));
    mml.write(" l");
    mml.write(length_names[song.default_length]);
    mml.write(" o");
    mml.write_number(song.current_octave);
    mml.write_line(";");
}

void convert_track()
{
    song.console.write_line(messages::contents.cp932);

    BodyWriter body;
    // The loader walked this same grammar to the end byte, so the pass ends
    // there and reads nothing beyond it.
    start_walk();
    while (in_events()) {
        const std::uint8_t event = byte_at_cursor();
        switch (classify(event)) {
        case EventKind::end:
            ++song.cursor.offset; // the walk is over
            break;
        case EventKind::note:
            ++song.cursor.offset;
            body.note(event, note_duration());
            break;
        case EventKind::rest:
            ++song.cursor.offset;
            body.rest(read_length());
            break;
        case EventKind::tone_change:
            body.change("@", read_parameter());
            break;
        case EventKind::volume_change:
            body.change("v", read_parameter());
            break;
        case EventKind::other:
            skip_event();
            break;
        }
    }
    body.finish();
}

} // namespace qormml
