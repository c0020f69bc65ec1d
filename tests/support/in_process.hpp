#pragma once

// Runs the converter's stages inside this process, with the console and the
// MML file kept in memory: the runs the tests, the fuzz target and the
// benchmark make.

#include "analysis/analyse_song.hpp"
#include "driver/song_state.hpp"
#include "mml/mml_writer.hpp"
#include "song/song_file.hpp"

#include "song_builder.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace qormml::harness {

// Thrown by the harness's fatal_exit().
struct FatalExit {};

void reset_song();

// Loads a song from its bytes. Returns the console text of a refusal (its
// message line), or an empty string when the song was accepted.
std::string refusal_of(std::span<const std::uint8_t> file);

struct Conversion {
    std::string console; // the analysis and conversion dialogue
    std::string mml;
};

// Loads, analyses and converts a song, with a unit chosen by hand where one
// is given; a refusal throws FatalExit.
Conversion convert(std::span<const std::uint8_t> file, std::int32_t forced_unit = 0);

} // namespace qormml::harness
