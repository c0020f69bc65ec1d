#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qormml {

// Prints the three banner lines.
void print_title();

// The MML file's name: the name given, with ".MML" appended where it has no
// "." at all; without one, the song file's name cut at its first "." (the
// directory part included) with ".MML" appended.
std::string mml_name_for(std::string_view song_file_name, const char* given);

// One whole run of the command: banner, loading, analysis, writing. Returns
// the exit status (0, or 255 when the MML file could not be written out in
// full); failures before the MML file exists end in fatal_exit() instead.
int run(std::span<const char* const> arguments);

} // namespace qormml
