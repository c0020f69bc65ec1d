#pragma once

// Runs the converter's stages inside this process, with the console and the
// MML file kept in memory: the runs the tests, the fuzz target and the
// benchmark make. A refusal ends in the harness's fatal_exit(), which throws
// FatalExit back to the caller.
//
// Each run starts from a fresh song state. A test that does a step of its
// own between two stages loads (or analyses) the song here, takes its step,
// calls the next stage itself and reads the outcome with convert() or
// output().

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

// Puts the song state back as a run starts with it.
void reset_song();

// What the console and the MML file have been given since the song state
// was reset, flushed.
struct Conversion {
    std::string console; // the analysis and conversion dialogue
    std::string mml;
};
Conversion output();

// Loads a song from its bytes, with a unit chosen by hand where one is
// given.
void load(std::span<const std::uint8_t> file, std::int32_t forced_unit = 0);

// Loads and analyses a song: the console's text, the analysis dialogue.
std::string analyse(std::span<const std::uint8_t> file, std::int32_t forced_unit = 0);

// Loads, analyses and converts a song.
Conversion convert(std::span<const std::uint8_t> file, std::int32_t forced_unit = 0);

// Loads and analyses a song, as analyse(): false where it is refused.
bool accepted(std::span<const std::uint8_t> file, std::int32_t forced_unit = 0);

// Converts the song loaded and analysed: writes the MML header and body.
Conversion convert();

// Loads a song: the console's text of its refusal (its message line), or
// "" where it is accepted.
std::string refusal_of(std::span<const std::uint8_t> file);

} // namespace qormml::harness
