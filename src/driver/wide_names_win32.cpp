#include "driver/wide_names_win32.hpp"

#include <array>
#include <cstdint>
#include <windows.h>

namespace qormml {

namespace wide {

namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The code point that starts at `at`, and how many bytes it takes. Bytes
// that are no UTF-8 give U+FFFD one at a time; the program's own names,
// made by to_utf8(), never hold such bytes.
char32_t decode(std::string_view text, std::size_t at, std::size_t& length)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    length = 1;
    if (lead < 0x80) {
        return lead;
    }
    std::size_t size = 0;
    char32_t code = 0;
    char32_t least = 0; // the smallest number of that length: shorter forms are no UTF-8
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        code = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        code = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return replacement;
    }
    if (at + size > text.size()) {
        return replacement;
    }
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0u) != 0x80) {
            return replacement;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF) {
        return replacement;
    }
    length = size;
    return code;
}

void append_utf8(std::string& text, char32_t code)
{
    const auto byte = [&](char32_t value) { text += static_cast<char>(static_cast<unsigned char>(value)); };
    if (code < 0x80) {
        byte(code);
    } else if (code < 0x800) {
        byte(0xC0 | (code >> 6));
        byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        byte(0xE0 | (code >> 12));
        byte(0x80 | ((code >> 6) & 0x3F));
        byte(0x80 | (code & 0x3F));
    } else {
        byte(0xF0 | (code >> 18));
        byte(0x80 | ((code >> 12) & 0x3F));
        byte(0x80 | ((code >> 6) & 0x3F));
        byte(0x80 | (code & 0x3F));
    }
}

} // namespace

std::wstring from_utf8(std::string_view name)
{
    std::wstring wide;
    wide.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        std::size_t length = 0;
        const char32_t code = decode(name, at, length);
        at += length;
        if (code >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(code); // an unpaired surrogate too, as it came
        }
    }
    return wide;
}

std::string to_utf8(std::wstring_view name)
{
    std::string text;
    text.reserve(name.size());
    for (std::size_t at = 0; at < name.size(); ++at) {
        const char32_t unit = static_cast<char16_t>(name[at]);
        if (is_high_surrogate(unit) && at + 1 < name.size() &&
            is_low_surrogate(static_cast<char16_t>(name[at + 1]))) {
            const char32_t low = static_cast<char16_t>(name[++at]);
            append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
            append_utf8(text, unit);
        }
    }
    return text;
}

std::wstring full_path(const std::wstring& name)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetFullPathNameW(name.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
        if (size == 0) {
            return {};
        }
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.resize(size); // too small: `size` is the room needed, with the terminating zero
    }
}

std::wstring long_form(const std::wstring& path)
{
    const bool prefixed = path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
                          (path[2] == L'?' || path[2] == L'.') && is_separator(path[3]);
    if (path.size() < MAX_PATH || prefixed) {
        return path;
    }
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        return L"\\\\?\\UNC\\" + path.substr(2); // \\server\share\...
    }
    return L"\\\\?\\" + path;
}

std::wstring system_form(const std::wstring& path)
{
    if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
        is_separator(path[3])) {
        return L"\\??\\" + path.substr(4);
    }
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        return L"\\??\\UNC\\" + path.substr(2);
    }
    return L"\\??\\" + path;
}

bool is_device_path(std::wstring_view path)
{
    return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && path[2] == L'.' &&
           is_separator(path[3]);
}

} // namespace wide

} // namespace qormml
