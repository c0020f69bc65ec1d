#include "mml/mml_writer.hpp"

#include "mml/body_writer.hpp"

#include "driver/messages.hpp"
#include "driver/song_state.hpp"
#include "song/track_cursor.hpp"

#include <cstdint>
#include <string_view>

namespace qormml {

namespace {

// The MML file's texts go to the MML stream, the note names to the console.
struct MmlFileOutput {
    void write(const ShortText& text) noexcept { song.mml.write(text); }
    void write(std::string_view text) noexcept { song.mml.write(text); }
    void write_number(std::int32_t value) noexcept { song.mml.write_number(value); }
    void write_line(std::string_view text) noexcept { song.mml.write_line(text); }
    void echo(const ShortText& name) noexcept { song.console.write(name); }
    void event_begins() noexcept {}
    void converted(const WrittenEvent&) noexcept {}
};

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
    MmlFileOutput out;
    body::walk_body(out);
}

} // namespace qormml
