#include "mml/mml_writer.hpp"

#include "driver/messages.hpp"
#include "driver/song_state.hpp"
#include "song/event_stream.hpp"

#include <cstdint>

namespace qormml {

namespace {

constexpr std::int32_t ticks_per_line = 1000;
// A rest right after a note joins the note unless it is at least this many
// ticks longer than the note: shorter, it is taken for the gap of a detached
// note rather than a pause of its own.
constexpr std::int32_t rest_absorb_margin = 8;

// The index into length_names for a duration.
std::size_t length_index(std::int32_t duration)
{
    std::size_t index = 0;
    while (index < song.length_thresholds.size() && duration > song.length_thresholds[index]) {
        ++index;
    }
    return index;
}

class BodyWriter {
public:
    void note(std::uint8_t number, std::int32_t duration)
    {
        add_to_line(duration);
        const std::int32_t octave = octave_of(number);
        if (octave != song.current_octave) {
            song.current_octave = octave;
            song.mml.write("o");
            song.mml.write_number(octave);
        }
        const std::string_view name = note_names[number % note_names.size()];
        song.mml.write(name);
        song.console.write(name);
        write_length(duration);
        close_full_line();
    }

    void rest(std::int32_t duration)
    {
        add_to_line(duration);
        song.mml.write("r");
        write_length(duration);
        close_full_line();
    }

    void change(std::string_view command, std::uint8_t parameter)
    {
        add_to_line(0);
        song.mml.write(command);
        song.mml.write_number(parameter);
    }

    void finish()
    {
        if (line_ticks_ != 0) {
            song.mml.write(";\n");
        }
    }

private:
    // line_ticks_ is 0 exactly while no line is open. Whatever opens a line
    // marks it open, even a change or a note of 0 ticks, so "Play:" is
    // written once per line and every line gets its ";".
    void add_to_line(std::int32_t ticks)
    {
        if (line_ticks_ == 0) {
            song.mml.write("Play:");
            line_ticks_ = ticks > 0 ? ticks : 1;
        } else {
            line_ticks_ += ticks;
        }
    }

    void write_length(std::int32_t duration)
    {
        const std::size_t index = length_index(duration);
        if (static_cast<std::int32_t>(index) != song.default_length) {
            song.mml.write(length_names[index]);
        }
    }

    void close_full_line()
    {
        if (line_ticks_ > ticks_per_line) {
            song.mml.write(";\n");
            line_ticks_ = 0;
        }
    }

    std::int32_t line_ticks_ = 0;
};

// Steps over a change event and its parameter byte, returning the parameter.
std::uint8_t read_parameter()
{
    song.cursor += 2;
    return track_byte(song.cursor - 1);
}

// A note's duration, with the rest after it when that rest is short enough
// to belong to the note; otherwise the cursor is left on the rest.
std::int32_t note_duration()
{
    const std::int32_t duration = read_length();
    if (byte_at_cursor() != rest_event) {
        return duration;
    }
    const std::size_t rest_at = song.cursor;
    ++song.cursor;
    const std::int32_t rest = read_length();
    if (rest < duration + rest_absorb_margin) {
        return duration + rest;
    }
    song.cursor = rest_at;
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
    mml.write(length_names[static_cast<std::size_t>(song.default_length)]);
    mml.write(" o");
    mml.write_number(song.current_octave);
    mml.write(";\n");
}

void convert_track()
{
    song.console.write(messages::contents.cp932);
    song.console.write("\n");

    BodyWriter body;
    // The loader walked this same grammar to the end byte, so the pass ends
    // there and reads nothing beyond it.
    song.cursor = first_event_offset;
    while (song.cursor <= song.end_offset) {
        const std::uint8_t event = byte_at_cursor();
        if (event == end_event) {
            break;
        }
        if (event <= highest_note) {
            ++song.cursor;
            body.note(event, note_duration());
        } else if (event == rest_event) {
            ++song.cursor;
            body.rest(read_length());
        } else if (event == volume_change_event) {
            body.change("v", read_parameter());
        } else if (event == tone_change_event || event == tone_change_event_alt) {
            body.change("@", read_parameter());
        } else {
            skip_event();
        }
    }
    body.finish();
}

} // namespace qormml
