#include "support/in_process.hpp"

namespace qormml::harness {

void reset_song()
{
    song = SongState{};
}

std::string refusal_of(std::span<const std::uint8_t> file)
{
    reset_song();
    try {
        load_song_bytes(file);
    } catch (const FatalExit&) {
        return song.console.captured();
    }
    return {};
}

Conversion convert(std::span<const std::uint8_t> file, std::int32_t forced_unit)
{
    reset_song();
    song.forced_unit = forced_unit;
    load_song_bytes(file);
    analyse_song();
    write_header();
    convert_track();
    song.console.flush();
    song.mml.flush();
    return {song.console.captured(), song.mml.captured()};
}

} // namespace qormml::harness
