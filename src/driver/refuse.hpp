#pragma once

#include "driver/fatal_exit.hpp"
#include "driver/messages.hpp"
#include "driver/song_state.hpp"

#include <string_view>

namespace qormml {

// Refuses the run: the reason on the console, then fatal_exit().
[[noreturn]] inline void refuse(const messages::ConsoleText& reason)
{
    song.console.write_line(reason.cp932);
    fatal_exit();
}

// Refuses the run where the system said why: the reason's message, then
// "BEFORE_NAME" NAME "BEFORE_REASON" SYSTEM_TEXT on a line of its own, then
// fatal_exit(). SYSTEM_TEXT is the system's own wording, strerror()'s.
[[noreturn]] inline void refuse_with_reason(const messages::ConsoleText& reason,
                                            const messages::ConsoleText& before_name, std::string_view name,
                                            const messages::ConsoleText& before_reason, std::string_view system_text)
{
    song.console.write_line(reason.cp932);
    song.console.write(before_name.cp932);
    song.console.write(name);
    song.console.write(before_reason.cp932);
    song.console.write(system_text);
    song.console.write_line(messages::reason_after.cp932);
    fatal_exit();
}

} // namespace qormml
