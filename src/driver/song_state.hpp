#pragma once

// The program's working data: one record for the whole run, zero at start.
// Every stage reads and writes it; none takes arguments.
//
// One buffer lives outside it: the loader's read buffer for the song file
// (572 KB, the most of a file the loader can reach, in read_song_file.cpp),
// which only the command needs.

#include "driver/messages.hpp"
#include "driver/text_stream.hpp"
#include "mml/mml_text.hpp"
#include "song/song_file.hpp"
#include "song/event_stream.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qormml {

inline constexpr std::size_t length_threshold_count = 12;

// The vote over track 0's durations: 27 bins (12 to 26 receive votes) and
// the three classes of duration.
struct DurationVote {
    std::array<std::int32_t, 27> bins{};
    std::int32_t plain = 0;
    std::int32_t double_length = 0;
    std::int32_t triple_length = 0;
};

struct SongState {
    // The song file's name as opened: ".QOR" is appended where it had no ".".
    std::string file_name;
    // The MML file's name, derived from file_name or given on the command line.
    std::string mml_file_name;

    ConsoleStream console; // the standard output
    MmlText mml;           // the MML text, whole, until it is put in place

    SongHeader header;
    // No initialiser of their own: zero with the record, and so no 47 KB
    // copy of zeros at start-up.
    std::array<TrackSlot, track_slot_count> slots;
    // The pass cursor over the track in slot 0.
    TrackCursor cursor;
    // The track in slot 0, where the passes read: 0, but while the page
    // brings another there (bring_track); and its length in the file.
    std::size_t track_in_passes = 0;
    std::size_t track_length = 0;

    // Set by the analysis, used by the writer.
    std::int32_t tempo = 0;
    std::size_t default_length = 0; // index into length_names
    std::array<std::int32_t, length_threshold_count> length_thresholds{};
    std::int32_t current_octave = 0; // 0 until a note has been seen

    // The unit chosen by hand, 13 to 25, in place of the vote's choice; 0
    // lets the vote choose. Set before the analysis.
    std::int32_t forced_unit = 0;
    // What the analysis counted and chose, kept for the conversion as data.
    DurationVote vote;
    std::int32_t unit = 0;
    std::int32_t starting_octave = 0;

    // The reason a refused run gave, so that the page can say it in another
    // language without reading the console back; null for any other run.
    const messages::ConsoleText* refusal = nullptr;
};

extern SongState song;

} // namespace qormml
