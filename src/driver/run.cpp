#include "driver/run.hpp"

#include "analysis/analyse_song.hpp"
#include "driver/messages.hpp"
#include "driver/stages.hpp"
#include "driver/refuse.hpp"
#include "driver/song_state.hpp"
#include "mml/mml_writer.hpp"
#include "song/song_file.hpp"

#include <string>
#include <string_view>

namespace qormml {

namespace {

constexpr std::string_view mml_extension = ".MML";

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
        refuse(messages::usage);
    }

    song.file_name = arguments[1];
    load_song();

    song.mml_file_name = mml_name_for(song.file_name, arguments.size() > 2 ? arguments[2] : nullptr);
    create_mml_file();

    analyse_song();
    write_header();
    convert_track();

    song.console.write_line(messages::closing_remark.cp932);
    const bool written = finish_mml_file();
    song.console.flush();
    return written ? 0 : 255;
}

} // namespace qormml
