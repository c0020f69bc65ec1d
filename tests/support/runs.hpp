#pragma once

// The runs the file-safety tests compare against: songs, what a clean run on
// each prints and writes, an MML file with the user's old text, and runs
// stopped by signals at random moments.

#include "support/run_program.hpp"

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace qormml::harness {

// A song and what a clean run on it prints and writes, as "out.MML".
struct Expected {
    std::string song;
    std::string console;
    std::string mml;
};

// What a clean run on `song` prints and writes.
Expected expected_for(const std::string& song);

// Much MML for little console output: tone and volume changes echo nothing.
const Expected& changes();
// More than one buffer of console output, handed on while the MML is written.
const Expected& short_notes();
// The worked example: a few notes.
const Expected& small();

// What the user's MML file held before the run.
inline const std::string old_mml = "Play:t120 @1 v100 l4 o4;\r\nPlay:c d e, edited by hand;\r\n";

// A folder with the song, as "song.QOR", and an MML file that holds the
// user's old text, as "out.MML".
void lay_out(const std::filesystem::path& dir, const Expected& expected);

// The folder as lay_out() makes it, with `mml` in "out.MML".
Snapshot with_mml(const std::string& song, const std::string& mml);

// Starts `count` runs of qormml with these arguments in `dir` at once, and
// waits for them all: each one's status, output and errors.
std::vector<ProgramRun> run_at_once(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                                    int count);

// Every signal that stops a process by default, and SIGKILL.
inline constexpr int stopping_signals[] = {SIGTERM, SIGINT,   SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGKILL};

// A run stopped by `signal` after a random moment leaves the old file or
// the whole new one, and no other file. While a named new file exists every
// signal but SIGKILL is held back. Linux cannot put an unnamed file in the
// place of an existing one: the finished file is named, then moved over the
// old. A SIGKILL between those two calls, and only then, leaves it under
// that hidden name, whole, beside the untouched old file. Where the folder
// takes no unnamed file (`unnamed_files` false) the new file has its name
// from its making, and a SIGKILL then may leave any beginning of it.
// With `in_place`, the folder is one the user may not write, and the run,
// as another user, writes the old file in place.
void stop_at_random_moments(int signal_number, const std::filesystem::path& folder, bool unnamed_files = true,
                            bool in_place = false);

} // namespace qormml::harness
