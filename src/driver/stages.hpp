#pragma once

// The stages that run() calls and that each build defines for its own
// place: the command reads the song from the disk and writes the MML file
// there; the browser page (web/qormml_web.cpp) keeps both in memory; the
// tests' harness (tests/support) links the command's disk stages and a
// fatal_exit() of its own. The choice is made by the CMake lists
// (cmake/core_sources.cmake, web/CMakeLists.txt), which link one definition
// of each.
//
//   stage              command                    page                 tests, fuzz, benchmark
//   load_song()        song/read_song_file.cpp    web/qormml_web.cpp   the command's
//   create_mml_file()  driver/mml_file.cpp        web/qormml_web.cpp   the command's
//   finish_mml_file()  driver/mml_file.cpp        web/qormml_web.cpp   the command's
//   fatal_exit()       driver/fatal_exit.cpp      web/qormml_web.cpp   tests/support/test_fatal_exit.cpp

namespace qormml {

// Completes the song file name (".QOR" where it has no "." at all), reads the
// file and loads it. Every refusal prints its message and ends in
// fatal_exit(); the song file is closed again before this returns.
void load_song();

// Looks at the MML name and makes sure that the file can be made there,
// before anything is converted: a refusal ends the run through
// fatal_exit(), with the reason.
void create_mml_file();

// Puts the finished text in place. On failure prints why, after the closing
// remark, and returns false; an earlier file is then as it was, except where
// it could only be written in place and the writing itself failed, and the
// line says which.
bool finish_mml_file();

// The one way out on failure. The caller has printed its message; this
// writes out what the console still holds, puts the abnormal-termination
// line on the standard error and ends the run with status 3: the command
// ends the process, the page and the harness return control to their
// caller.
[[noreturn]] void fatal_exit();

} // namespace qormml
