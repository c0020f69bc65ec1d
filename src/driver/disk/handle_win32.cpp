// Handles on Windows: HANDLEs, closed and written here, and the calls that
// the other Windows files of the disk layer make again and again
// (handle_win32.hpp).

#include "driver/disk/handle.hpp"

#include "driver/disk/handle_win32.hpp"

#include <algorithm>
#include <cerrno>

namespace qormml {

int Handle::close() noexcept
{
    if (!is_open()) {
        return 0;
    }
    const HANDLE handle = win32::handle_of(*this);
    value_ = none;
    return CloseHandle(handle) != 0 ? 0 : win32::errno_of(GetLastError());
}

int platform::write_some_at(const Handle& file, std::string_view bytes, std::int64_t offset, std::size_t& written)
{
    written = 0;
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    OVERLAPPED position{};
    if (offset != where_it_writes) {
        position.Offset = static_cast<DWORD>(offset);
        position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    }
    DWORD count = 0;
    if (WriteFile(win32::handle_of(file), bytes.data(), piece, &count, offset != where_it_writes ? &position : nullptr) ==
        0) {
        return win32::errno_of(GetLastError());
    }
    written = count;
    return 0;
}

int read_from_start(const Handle& file, std::uint8_t* bytes, std::size_t size, std::size_t& read)
{
    read = 0;
    OVERLAPPED start{};
    DWORD got = 0;
    if (ReadFile(win32::handle_of(file), bytes, static_cast<DWORD>(size), &got, &start) == 0) {
        const DWORD error = GetLastError();
        return error == ERROR_HANDLE_EOF ? 0 : win32::errno_of(error); // an empty file
    }
    read = got;
    return 0;
}

} // namespace qormml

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
    return owned(CreateFileW(wide::long_form(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

Handle open_shared(const std::wstring& path, DWORD access)
{
    const std::wstring name = wide::long_form(path);
    Handle file;
    while_shared_retry([&] {
        file = owned(CreateFileW(name.c_str(), access, share_all, nullptr, OPEN_EXISTING, 0, nullptr));
        if (file.is_open()) {
            return true;
        }
        if (GetLastError() != ERROR_ACCESS_DENIED) {
            return false;
        }
        const DWORD attributes = GetFileAttributesW(name.c_str());
        const bool for_writing = (access & GENERIC_WRITE) != 0;
        SetLastError(for_writing && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0
                         ? ERROR_FILE_READ_ONLY // no use waiting
                         : ERROR_ACCESS_DENIED);
        return false;
    }, open_tries);
    return file;
}

DWORD identify(const Handle& file, FileSeen& seen, DWORD& attributes)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle_of(file), &information) == 0) {
        return GetLastError();
    }
    seen.device = information.dwVolumeSerialNumber;
    seen.inode = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    seen.size = static_cast<std::int64_t>((std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow);
    attributes = information.dwFileAttributes;
    return 0;
}

} // namespace qormml::win32
