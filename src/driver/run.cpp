#include "driver/run.hpp"

#include "analysis/analyse_song.hpp"
#include "driver/fatal_exit.hpp"
#include "driver/messages.hpp"
#include "driver/song_state.hpp"
#include "mml/mml_writer.hpp"
#include "song/song_file.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qormml {

namespace {

constexpr std::string_view mml_extension = ".MML";

// True when the two names lead to one file, by any path or link.
bool same_file(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// Creates (or replaces) the MML file; refuses to replace the song itself.
void create_mml_file()
{
    if (same_file(song.file_name, song.mml_file_name)) {
        song.console.write_line(messages::mml_is_song_file.cp932);
        fatal_exit();
    }
    // Binary: the stream writes its own CR LF line ends.
    std::FILE* file = std::fopen(song.mml_file_name.c_str(), "wb");
    if (file == nullptr) {
        song.console.write_line(messages::cannot_create_mml.cp932);
        fatal_exit();
    }
    song.mml.attach(file);
}

void print_title()
{
    song.console.write_line(messages::banner_stars.cp932);
    song.console.write_line("");
    song.console.write_line(messages::banner_title.cp932);
    song.console.write_line(messages::banner_credit.cp932);
}

// The MML file's name: the name given, with ".MML" appended where it has no
// "." at all; without one, the song file's name cut at its first "." (the
// directory part included) with ".MML" appended.
std::string mml_name_for(std::string_view song_file_name, const char* given)
{
    std::string name;
    if (given != nullptr) {
        name = given;
        if (name.find('.') != std::string::npos) {
            return name;
        }
    } else {
        name = song_file_name.substr(0, song_file_name.find('.'));
    }
    name += mml_extension;
    return name;
}

} // namespace

int run(std::span<const char* const> arguments)
{
    print_title();
    if (arguments.size() < 2) {
        song.console.write_line(messages::usage.cp932);
        fatal_exit();
    }

    song.file_name = arguments[1];
    load_song();

    song.mml_file_name = mml_name_for(song.file_name, arguments.size() > 2 ? arguments[2] : nullptr);
    create_mml_file();

    analyse_song();
    write_header();
    convert_track();

    song.console.write_line(messages::closing_remark.cp932);
    const bool written = song.mml.close();
    song.console.flush();
    return written ? 0 : 255;
}

} // namespace qormml
