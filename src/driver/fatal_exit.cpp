#include "driver/stages.hpp"

#include "driver/messages.hpp"
#include "driver/song_state.hpp"

#include <cstdio>
#include <cstdlib>

namespace qormml {

void fatal_exit()
{
    // The caller's message must reach the standard output before the line on
    // the standard error, whether the two go to a terminal or to files.
    song.console.flush();
    std::fwrite(messages::abnormal_termination.data(), 1, messages::abnormal_termination.size(), stderr);
    std::fflush(stderr);
    std::exit(3);
}

} // namespace qormml
