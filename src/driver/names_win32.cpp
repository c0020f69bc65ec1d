// Names on Windows, where they meet the system outside the disk layer: held
// as UTF-8, opened and shown through their UTF-16 (wide_names_win32.hpp).

#include "driver/names.hpp"

#include "driver/wide_names_win32.hpp"

#include <array>
#include <cstdio>
#include <windows.h>

namespace qormml {

std::FILE* open_to_read(const std::string& name)
{
    const std::wstring given = wide::from_utf8(name);
    // The name as given, where Windows takes it so; its long form where
    // the whole path is too long for that.
    const std::wstring full = wide::full_path(given);
    const std::wstring& path = full.size() >= MAX_PATH ? wide::long_form(full) : given;
    return _wfopen(path.c_str(), L"rb");
}

std::string console_name(std::string_view name)
{
    constexpr UINT shift_jis = 932;
    std::string shown;
    const std::wstring units = wide::from_utf8(name);
    for (std::size_t at = 0; at < units.size();) {
        const auto unit = static_cast<char16_t>(units[at]);
        if (unit < 0x80) {
            shown += static_cast<char>(unit); // the same byte in code page 932
            ++at;
            continue;
        }
        const int count = wide::is_high_surrogate(unit) && at + 1 < units.size() &&
                                  wide::is_low_surrogate(static_cast<char16_t>(units[at + 1]))
                              ? 2
                              : 1;
        // Only a character that comes back from code page 932 as itself:
        // no best fit (é as e, ¥ as \), no default character.
        std::array<char, 8> bytes{};
        BOOL defaulted = FALSE;
        const int size = WideCharToMultiByte(shift_jis, WC_NO_BEST_FIT_CHARS, &units[at], count, bytes.data(),
                                             static_cast<int>(bytes.size()), nullptr, &defaulted);
        std::array<wchar_t, 4> back{};
        const bool shown_as_itself =
            size > 0 && defaulted == FALSE &&
            MultiByteToWideChar(shift_jis, MB_ERR_INVALID_CHARS, bytes.data(), size, back.data(),
                                static_cast<int>(back.size())) == count &&
            std::wstring_view(back.data(), static_cast<std::size_t>(count)) ==
                std::wstring_view(&units[at], static_cast<std::size_t>(count));
        if (shown_as_itself) {
            shown.append(bytes.data(), static_cast<std::size_t>(size));
        } else {
            const char32_t code = count == 2 ? 0x10000 + ((unit - 0xD800u) << 10) +
                                                   (static_cast<char16_t>(units[at + 1]) - 0xDC00u)
                                             : unit;
            std::array<char, 16> written{};
            const int length = std::snprintf(written.data(), written.size(), "<U+%04X>", static_cast<unsigned>(code));
            shown.append(written.data(), static_cast<std::size_t>(length));
        }
        at += static_cast<std::size_t>(count);
    }
    return shown;
}

} // namespace qormml
