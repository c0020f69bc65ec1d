#pragma once

#include "driver/fatal_exit.hpp"
#include "driver/messages.hpp"
#include "driver/song_state.hpp"

namespace qormml {

// Refuses the run: the reason on the console, then fatal_exit().
[[noreturn]] inline void refuse(const messages::ConsoleText& reason)
{
    song.console.write_line(reason.cp932);
    fatal_exit();
}

} // namespace qormml
