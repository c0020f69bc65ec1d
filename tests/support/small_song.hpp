#pragma once

// A small song and everything a clean run on it shows and writes, for the
// tests that run the whole command.

#include "support/console_text.hpp"
#include "support/run_program.hpp"

#include "driver/messages.hpp"
#include "song_builder.hpp"

#include <string>

namespace qormml::harness {

inline const std::string small_song = text(songs::worked_example_song(songs::tempo_example_events()));

// The console of a run that converts small_song.
inline const std::string small_song_dialogue =
    banner() + line(messages::tempo_question) + "24 24 96 12 36 120 24 \r\n" + line(messages::tally) +
    "0 0 0 1 1 1 0 0 0 5 5 5 " + std::string(messages::tempo_before.cp932) + "130" +
    std::string(messages::tempo_after.cp932) + "\r\n" + line(messages::contents) + "cdefgcc" +
    line(messages::closing_remark);

// The MML file it writes.
inline const std::string small_song_mml = "Play:t130 @3 v100 l8 o6;\r\nPlay:v90cde2f16g8.@5o7c2.o5c;\r\n";

} // namespace qormml::harness
