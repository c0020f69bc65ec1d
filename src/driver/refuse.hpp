#pragma once

#include "driver/messages.hpp"
#include "driver/names.hpp"
#include "driver/song_state.hpp"
#include "driver/stages.hpp"

#include <string_view>

namespace qormml {

// Refuses the run: the reason on the console, then fatal_exit().
[[noreturn]] inline void refuse(const messages::ConsoleText& reason)
{
    song.refusal = &reason;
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
    song.refusal = &reason;
    song.console.write_line(reason.cp932);
    song.console.write(before_name.cp932);
    song.console.write(console_name(name));
    song.console.write(before_reason.cp932);
    song.console.write(system_text);
    song.console.write_line(messages::reason_after.cp932);
    fatal_exit();
}

// The MML file cannot be made, and SYSTEM_TEXT says why.
[[noreturn]] inline void refuse_mml_file(std::string_view system_text)
{
    refuse_with_reason(messages::cannot_create_mml, messages::mml_before_name, song.mml_file_name,
                       messages::create_failed_before_reason, system_text);
}

// A song that is there but cannot be read is not found either, and
// SYSTEM_TEXT says why.
[[noreturn]] inline void refuse_unreadable_song(std::string_view system_text)
{
    refuse_with_reason(messages::song_not_found, messages::song_before_name, song.file_name,
                       messages::song_unreadable_before_reason, system_text);
}

} // namespace qormml
