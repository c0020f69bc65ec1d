#pragma once

// File names as the program holds them, where they meet the system outside
// the MML file's disk layer: the song file's opening and the console. On
// POSIX systems a name is the bytes it was given (names_posix.cpp); on
// Windows it is UTF-8, read from the wide command line (names_win32.cpp,
// over wide_names_win32.hpp).

#include <cstdio>
#include <string>
#include <string_view>

namespace qormml {

// Opens a file for reading, in binary; null with errno set where it cannot.
// A FIFO that no one writes reads as empty; the run never waits for a writer.
std::FILE* open_to_read(const std::string& name);

// The name as the console shows it, in code page 932 like every console
// text. On Windows a character that code page 932 cannot show is written
// as <U+XXXX>, its code point in hexadecimal (café as caf<U+00E9>).
std::string console_name(std::string_view name);

} // namespace qormml
