#pragma once

// The MML file on disk. It is the user's work, and may hold hours of edits,
// so it is replaced whole or not at all: the text is kept in memory while
// the run goes on, and only at the end goes into a new file in the same
// folder, which then takes the old one's place. A song is never replaced.

#include "driver/disk/name_lookup.hpp"
#include "driver/disk/new_file.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace qormml {

// How the finished text gets to the MML name.
enum class Writing : std::uint8_t {
    new_file, // into a new file, which then takes the name
    in_place, // over the earlier file, the only way left in a folder that takes no new file
    as_is,    // into a device or one of the process's own descriptors, as it is
};

// The MML file of one run: what its name leads to, looked at before the
// conversion, and the text put in place after it. The run has one, behind
// create_mml_file() and finish_mml_file(); its handles close, and a new
// file never committed goes, when it goes.
class MmlFile {
public:
    // Why prepare() refused the name.
    enum class Refusal : std::uint8_t {
        none,
        is_the_song_file,   // it leads to the song file itself
        begins_like_a_song, // to a file that begins like a Qor song
        system,             // the system's error says why
    };

    // Looks at the MML name and makes sure that the file can be made there:
    // refuses a name that is the song file or another Qor song, an existing
    // file that may not be written or read, a folder, and a folder that
    // takes no new file (unless an earlier file there may be written in
    // place). `error` is the system's reason for Refusal::system. Nothing
    // on the disk changes.
    Refusal prepare(const std::string& mml_name, const std::string& song_file_name, int& error);

    Writing writing() const { return writing_; }

    // Puts the finished text in place: 0, or the system's error number.
    // `earlier_file_kept` says, after a failure, whether an earlier file is
    // there as it was: never said of a file that is gone, changed or was
    // never there.
    int put_in_place(std::string_view text, bool& earlier_file_kept);

private:
    // What the name leads to, and whether it may be written.
    int look_at_target(const std::string& mml_name, const std::string& song_file_name, Refusal& refusal);

    Target target_;
    NewFile new_file_;
    Writing writing_ = Writing::new_file;
};

} // namespace qormml
