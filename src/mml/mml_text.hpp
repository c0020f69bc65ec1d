#pragma once

// The MML text is kept whole in memory until the run ends, so that the disk
// sees a new file only for one write and one rename. Its buffer is fixed, and
// this is why it is large enough for any song.

#include "driver/text_stream.hpp"
#include "song/event_stream.hpp"

#include <cstddef>

namespace qormml {

// What one event can write: an octave command, a note name and a length
// suffix ("o9c#32."); the writer checks its tables against this.
inline constexpr std::size_t longest_event_text = 7;
// Each line opens with "Play:" and closes with ";" CR LF, and holds at least
// one event.
inline constexpr std::size_t line_frame = 8;
// "Play:t" and four numbers, each as long as a "%d" of any 32-bit value can
// be, their four separators, ";" CR LF.
inline constexpr std::size_t longest_header = 6 + 4 * NumberText::longest + 4 * 3 + 3;
inline constexpr std::size_t longest_mml_file =
    longest_header + most_events_per_track * (longest_event_text + line_frame);
static_assert(longest_mml_file < 64 * 1024, "a few tens of KB, kept in memory");

// Room for the whole file and the stream's own margin, so that it is never
// emptied before the end.
using MmlText = TextStream<longest_mml_file + 256>;
extern template class TextStream<MmlText::buffer_size>;

} // namespace qormml
