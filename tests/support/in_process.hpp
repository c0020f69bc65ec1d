#pragma once

// Runs the converter's stages inside the test process, with the console and
// the MML file kept in memory.

#include "analysis/analyse_song.hpp"
#include "driver/song_state.hpp"
#include "mml/mml_writer.hpp"
#include "song/song_file.hpp"

#include "song_builder.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace qormml::harness {

// Thrown by the tests' fatal_exit().
struct FatalExit {};

inline void reset_song()
{
    song = SongState{};
}

// Loads a song from its bytes. Returns the console text of a refusal (its
// message line), or an empty string when the song was accepted.
inline std::string refusal_of(const songs::Bytes& file)
{
    reset_song();
    try {
        load_song_bytes(file);
    } catch (const FatalExit&) {
        return song.console.captured();
    }
    return {};
}

struct Conversion {
    std::string console; // the analysis and conversion dialogue
    std::string mml;
};

// Loads, analyses and converts a song, with a unit chosen by hand where one
// is given; a refusal throws FatalExit.
inline Conversion convert(std::span<const std::uint8_t> file, std::int32_t forced_unit = 0)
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
