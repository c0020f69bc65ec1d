// The converter in the browser page: the command's own run sequence, with the
// song handed over in memory and the console, the standard error and the
// MML file kept in memory for the page to read.
//
// A run converts the song as `qormml SONG [MML]` would in a folder that holds
// only that song, under the name SONG (".QOR" appended where it has no ".").
// So an MML name that is the song's own is refused as the command refuses
// it, and one that leads into another folder, or is "." or "..", cannot be
// created there.

#include "driver/fatal_exit.hpp"
#include "driver/mml_file.hpp"
#include "driver/messages.hpp"
#include "driver/refuse.hpp"
#include "driver/run.hpp"
#include "driver/song_state.hpp"
#include "song/song_file.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qormml {

namespace {

// Thrown by fatal_exit(): back to qormml_convert(), the page lives on.
struct FatalExit {};

std::span<const std::uint8_t> song_bytes;
std::string standard_error;
bool mml_created = false;

bool names_another_folder(std::string_view name)
{
    return name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..";
}

} // namespace

void fatal_exit()
{
    song.console.flush();
    standard_error = messages::abnormal_termination;
    throw FatalExit{};
}

void load_song()
{
    complete_song_name();
    load_song_bytes(song_bytes);
}

void create_mml_file()
{
    if (song.mml_file_name == song.file_name) {
        refuse(messages::mml_is_song_file);
    }
    if (names_another_folder(song.mml_file_name)) {
        refuse(messages::cannot_create_mml);
    }
    mml_created = true; // the stream keeps it in memory
}

bool finish_mml_file()
{
    return song.mml.close();
}

} // namespace qormml

extern "C" {

// Converts one song; returns the exit status the command would give.
// `mml_name` is null where the command would be given no second argument,
// and `song_name` null where it would be given none at all.
int qormml_convert(const std::uint8_t* bytes, std::size_t size, const char* song_name, const char* mml_name)
{
    using namespace qormml;
    song = SongState{};
    song_bytes = {bytes, size};
    standard_error.clear();
    mml_created = false;

    const std::array<const char*, 3> arguments{"qormml", song_name, mml_name};
    const std::size_t count = song_name == nullptr ? 1 : mml_name == nullptr ? 2 : 3;
    int status = 3;
    try {
        status = run(std::span<const char* const>(arguments.data(), count));
    } catch (const FatalExit&) {
        status = 3;
    }
    song.console.flush();
    return status;
}

const char* qormml_stdout_data() { return qormml::song.console.captured().data(); }
std::size_t qormml_stdout_size() { return qormml::song.console.captured().size(); }
const char* qormml_stderr_data() { return qormml::standard_error.data(); }
std::size_t qormml_stderr_size() { return qormml::standard_error.size(); }
// 1 when the command would have written an MML file, 0 when it writes none.
int qormml_has_mml() { return qormml::mml_created ? 1 : 0; }
const char* qormml_mml_data() { return qormml::song.mml.captured().data(); }
std::size_t qormml_mml_size() { return qormml::song.mml.captured().size(); }
const char* qormml_mml_name() { return qormml::song.mml_file_name.c_str(); }

} // extern "C"
