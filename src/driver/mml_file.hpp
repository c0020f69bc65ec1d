#pragma once

// The MML file on disk. It is the user's work, and may hold hours of edits,
// so it is replaced whole or not at all: the text is kept in memory while
// the run goes on, and only at the end goes into a new file in the same
// folder, which then takes the old one's place. A song is never replaced.

namespace qormml {

// Looks at the MML name and makes sure that the file can be made: refuses,
// through fatal_exit() and with the reason, a name that is the song file or
// another Qor song, an existing file that may not be written, a folder, and
// a folder that takes no new file. Nothing on the disk changes.
void create_mml_file();

// Puts the finished text in place. On failure prints why, after the closing
// remark, and returns false; an earlier file is then as it was, except where
// it could only be written in place and the writing itself failed.
bool finish_mml_file();

} // namespace qormml
