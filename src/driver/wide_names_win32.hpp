#pragma once

// Names on Windows. The program holds them as UTF-8, read once from the
// wide command line, and turns them into UTF-16 right before each wide
// Windows call. No name ever passes through the ANSI code page, whose best
// fit makes a fullwidth Ａ an A and é an e, and whose two-byte letters may
// end in the byte of a backslash (表 is 0x95 0x5C in code page 932).
//
// Windows names may hold unpaired surrogates, which UTF-8 has no form for:
// each is kept as the three bytes UTF-8 would give its number, so every
// name comes back from UTF-8 as it was.

#include <string>
#include <string_view>

namespace qormml::wide {

// The halves of a UTF-16 pair, which stand for one code point together.
inline bool is_high_surrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

inline bool is_low_surrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::wstring from_utf8(std::string_view name);
std::string to_utf8(std::wstring_view name);

// The full path of a name, as Windows completes it against the current
// folder and drive (Z:A.MML is A.MML in the current folder of drive Z:);
// "" where Windows cannot, and GetLastError() says why.
std::wstring full_path(const std::wstring& name);

// A full path as the wide calls take it: with the \\?\ prefix where it is
// too long for the plain form, unchanged otherwise.
std::wstring long_form(const std::wstring& path);

// A full path as the system's own rename takes it (\??\C:\..., \??\UNC\...).
std::wstring system_form(const std::wstring& path);

// True for a path in the device namespace (\\.\NUL, \\.\COM1).
bool is_device_path(std::wstring_view path);

} // namespace qormml::wide
