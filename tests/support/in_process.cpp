#include "support/in_process.hpp"

namespace qormml::harness {

void reset_song()
{
    song = SongState{};
}

Conversion output()
{
    song.console.flush();
    song.mml.flush();
    return {song.console.captured(), song.mml.captured()};
}

void load(std::span<const std::uint8_t> file, std::int32_t forced_unit)
{
    reset_song();
    song.forced_unit = forced_unit;
    load_song_bytes(file);
}

std::string analyse(std::span<const std::uint8_t> file, std::int32_t forced_unit)
{
    load(file, forced_unit);
    analyse_song();
    return output().console;
}

bool accepted(std::span<const std::uint8_t> file, std::int32_t forced_unit)
{
    try {
        analyse(file, forced_unit);
        return true;
    } catch (const FatalExit&) {
        return false;
    }
}

Conversion convert(std::span<const std::uint8_t> file, std::int32_t forced_unit)
{
    load(file, forced_unit);
    analyse_song();
    return convert();
}

Conversion convert()
{
    write_header();
    convert_track();
    return output();
}

std::string refusal_of(std::span<const std::uint8_t> file)
{
    try {
        load(file);
    } catch (const FatalExit&) {
        return output().console;
    }
    return {};
}

} // namespace qormml::harness
