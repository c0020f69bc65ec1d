#pragma once

// The MML file on disk. It is the user's work, and may hold hours of edits,
// so it is replaced whole or not at all: the text goes into a new file in
// the same folder, which takes the old one's place only once every byte is
// written and the file closed. A song is never replaced.

#include <string>

namespace qormml {

// How the MML file is being written.
struct MmlTarget {
    enum class Writing { direct, unnamed_file, named_file };
    Writing writing = Writing::direct;
    // The file that the new one replaces: the MML name, or for a symbolic
    // link the file it leads to (the link itself stays).
    std::string path;
    // The new file's name, where it has one while it is written.
    std::string temp_path;
    // A second handle on an unnamed new file, to give it its name by.
    int descriptor = -1;
    bool replaces = false; // an existing file, whose permission bits the new one takes
};

// The command defines these in mml_file.cpp, the browser page its own.

// Prepares the MML file for writing and attaches the MML stream to it.
// Refuses, through fatal_exit(), a name that is the song file or another
// Qor song, and an existing file that cannot be opened for writing.
void create_mml_file();

// Closes the MML file and puts it in place. On failure prints why, after
// the closing remark, and returns false; the old file is then as it was.
bool finish_mml_file();

// Makes the run safe to start: descriptors 0 to 2 that are closed get the
// null device, so that no file of the run can be taken for the console; a
// reader that goes away or a file size limit become write errors instead of
// ending the process.
void prepare_process();

} // namespace qormml
