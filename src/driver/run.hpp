#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qormml {

// One whole run of the command: banner, loading, analysis, writing. Returns
// the exit status (0, or 255 when the MML file could not be written out in
// full); failures before the MML file exists end in fatal_exit() instead.
int run(std::span<const char* const> arguments);

} // namespace qormml
