#include "driver/file_win32.hpp"

#include "driver/wide_names_win32.hpp"
#include "song/song_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

namespace qormml::win32 {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_READ_ONLY:
        return EACCES;
    case ERROR_PRIVILEGE_NOT_HELD:
        return EPERM;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return EINVAL;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

Handle open_to_look(const std::wstring& path)
{
    return Handle(CreateFileW(wide::long_form(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

Handle open_shared(const std::wstring& path, std::initializer_list<DWORD> accesses, DWORD* granted)
{
    const std::wstring name = wide::long_form(path);
    Handle file;
    while_shared_retry([&] {
        for (const DWORD access : accesses) {
            file = Handle(CreateFileW(name.c_str(), access, share_all, nullptr, OPEN_EXISTING, 0, nullptr));
            if (file.valid()) {
                if (granted != nullptr) {
                    *granted = access;
                }
                return true;
            }
            if (GetLastError() != ERROR_ACCESS_DENIED) {
                return false;
            }
        }
        const DWORD attributes = GetFileAttributesW(name.c_str());
        const bool for_writing = std::any_of(accesses.begin(), accesses.end(),
                                             [](DWORD access) { return (access & GENERIC_WRITE) != 0; });
        SetLastError(for_writing && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0
                         ? ERROR_FILE_READ_ONLY // no use waiting
                         : ERROR_ACCESS_DENIED);
        return false;
    }, open_tries);
    return file;
}

int write_all(HANDLE file, std::string_view text, std::optional<std::uint64_t> at)
{
    while (!text.empty()) {
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
        OVERLAPPED position{};
        if (at) {
            position.Offset = static_cast<DWORD>(*at);
            position.OffsetHigh = static_cast<DWORD>(*at >> 32);
        }
        DWORD written = 0;
        if (WriteFile(file, text.data(), piece, &written, at ? &position : nullptr) == 0) {
            return errno_of(GetLastError());
        }
        text.remove_prefix(written);
        if (at) {
            *at += written;
        }
    }
    return 0;
}

int set_size(HANDLE file, std::uint64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0 ? 0 : errno_of(GetLastError());
}

int read_from_start(HANDLE file, std::uint8_t* bytes, std::size_t size, std::size_t& read)
{
    read = 0;
    OVERLAPPED start{};
    DWORD got = 0;
    if (ReadFile(file, bytes, static_cast<DWORD>(size), &got, &start) == 0) {
        const DWORD error = GetLastError();
        return error == ERROR_HANDLE_EOF ? 0 : errno_of(error); // an empty file
    }
    read = got;
    return 0;
}

int begins_like_a_song(HANDLE file)
{
    std::array<std::uint8_t, signature_size> start{};
    std::size_t read = 0;
    if (const int error = read_from_start(file, start.data(), start.size(), read); error != 0) {
        return error;
    }
    return has_qor_signature(std::span(start.data(), read)) ? EEXIST : 0;
}

DWORD identify(HANDLE file, FileId& id)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file, &information) == 0) {
        return GetLastError();
    }
    id.volume = information.dwVolumeSerialNumber;
    id.index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    id.attributes = information.dwFileAttributes;
    return 0;
}

} // namespace qormml::win32
