// The MML file's disk on Windows.
//
// Windows has no unnamed files and no descriptors of folders: the new file
// is named, made and written only at the end, and moved over the target
// while Ctrl-C waits. Another process that has the target open (another
// run, a virus scanner, an indexer) makes Windows refuse for a moment, so
// such refusals are tried again for up to a second.

#include "driver/disk.hpp"

#include "driver/signal_guard.hpp"
#include "song/song_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <span>
#include <system_error>
#include <windows.h>

namespace qormml::disk {

namespace {

namespace fs = std::filesystem;

// The errno value closest to a Windows error.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EIO;
    }
}

int errno_of(const std::error_code& error)
{
    return errno_of(static_cast<DWORD>(error.value()));
}

HANDLE as_handle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle); // NOLINT: the contract keeps handles as integers
}

std::intptr_t as_integer(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

std::string full_path(const MmlTarget& target)
{
    return target.folder.empty() ? target.name : (fs::path(target.folder) / target.name).string();
}

// Calls `attempt` until it succeeds or fails for another reason than a
// file that someone else holds, for up to `tries` pauses of 10 ms: true on
// success, GetLastError() says why not.
template <typename Attempt>
bool while_shared_retry(Attempt attempt, int tries)
{
    constexpr DWORD pause_ms = 10;
    for (int round = 0; round < tries; ++round) {
        if (attempt()) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION && error != ERROR_ACCESS_DENIED) {
            return false;
        }
        Sleep(pause_ms);
        SetLastError(error);
    }
    return false;
}

// A second for a file to be let go of; five for the move, where a hundred
// runs replacing one file at once on a busy machine take turns that long.
constexpr int open_tries = 100;
constexpr int move_tries = 500;

// Opens an existing file, sharing it fully, so that looking at the target
// never stops another run from replacing it. A read-only file is refused at
// once.
HANDLE open_shared(const std::string& path, DWORD access)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    while_shared_retry([&] {
        file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            return true;
        }
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            SetLastError(ERROR_FILE_READ_ONLY); // no use waiting
        } else {
            SetLastError(error);
        }
        return false;
    }, open_tries);
    return file;
}

int write_all(HANDLE file, std::string_view text)
{
    while (!text.empty()) {
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
        DWORD written = 0;
        if (WriteFile(file, text.data(), piece, &written, nullptr) == 0) {
            return errno_of(GetLastError());
        }
        text.remove_prefix(written);
    }
    return 0;
}

bool begins_like_a_song(const std::string& path)
{
    const HANDLE file = open_shared(path, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::array<std::uint8_t, signature_size> start{};
    DWORD read = 0;
    const bool song_like = ReadFile(file, start.data(), static_cast<DWORD>(start.size()), &read, nullptr) != 0 &&
                           has_qor_signature(std::span(start.data(), read));
    CloseHandle(file);
    return song_like;
}

// Makes a file under a free new name in the target's folder. Returns the
// name, or "" with `error` saying why none could be made.
std::string claim_new_name(const MmlTarget& target, DWORD flags, HANDLE& file, int& error)
{
    std::random_device random;
    for (int attempt = 0; attempt < new_name_attempts; ++attempt) {
        const std::string name =
            target.folder.empty() ? new_file_name(random) : (fs::path(target.folder) / new_file_name(random)).string();
        file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            return name;
        }
        // A name being removed by another process refuses access: as
        // taken, the next name is tried.
        const DWORD refusal = GetLastError();
        error = errno_of(refusal);
        if (error != EEXIST && refusal != ERROR_ACCESS_DENIED) {
            return {};
        }
    }
    return {};
}

} // namespace

void close_handle(std::intptr_t& handle)
{
    if (handle != -1) {
        CloseHandle(as_handle(handle));
        handle = -1;
    }
}

int look_up(const std::string& mml_name, MmlTarget& target)
{
    std::error_code error;
    fs::path path(mml_name);
    if (fs::is_symlink(fs::symlink_status(path, error))) {
        const fs::path followed = fs::canonical(path, error);
        path = error ? path.parent_path() / fs::read_symlink(path, error) : followed; // a link to nothing: its file
    }
    const fs::file_status status = fs::status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return errno_of(error);
    }
    if (fs::is_directory(status)) {
        target.found = Found::folder;
        return 0;
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        target.found = Found::stream; // a device: written as it is
        target.name = mml_name;
        return 0;
    }
    target.folder = path.parent_path().string();
    target.name = path.filename().string();
    if (target.name.empty()) {
        return EISDIR;
    }
    if (!fs::is_directory(target.folder.empty() ? fs::path(".") : fs::path(target.folder), error)) {
        return ENOENT;
    }
    target.found = fs::exists(status) ? Found::regular_file : Found::nothing;
    target.is_regular = target.found == Found::regular_file;
    return 0;
}

bool is_file(const MmlTarget& target, const std::string& name)
{
    std::error_code error;
    return fs::equivalent(full_path(target), name, error) && !error;
}

int read_start(MmlTarget& target, std::uint8_t* bytes, std::size_t size, std::size_t& read)
{
    read = 0;
    const HANDLE file = open_shared(full_path(target), GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        return errno_of(GetLastError());
    }
    DWORD got = 0;
    const bool done = ReadFile(file, bytes, static_cast<DWORD>(size), &got, nullptr) != 0;
    const int error = done ? 0 : errno_of(GetLastError());
    CloseHandle(file);
    read = got;
    return error;
}

// Only asked, not kept open: a handle held through the run would stop other
// runs from replacing the file.
int open_old_file(MmlTarget& target)
{
    const HANDLE file = open_shared(full_path(target), GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE) {
        return EACCES;
    }
    CloseHandle(file);
    return 0;
}

int open_stream(MmlTarget& target)
{
    const HANDLE file = CreateFileA(target.name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return errno_of(GetLastError());
    }
    target.stream = as_integer(file);
    return 0;
}

int try_new_file(MmlTarget& target)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    int error = 0;
    // Removed by the system when closed, whatever happens meanwhile.
    if (claim_new_name(target, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, file, error).empty()) {
        return error;
    }
    CloseHandle(file);
    return 0;
}

bool refuses_new_files(int error)
{
    return error == EACCES || error == EPERM;
}

int put_new_file(MmlTarget& target, std::string_view text)
{
    const SignalGuard guard;
    HANDLE file = INVALID_HANDLE_VALUE;
    int error = 0;
    const std::string name = claim_new_name(target, FILE_ATTRIBUTE_NORMAL, file, error);
    if (name.empty()) {
        return error;
    }
    error = write_all(file, text);
    if (CloseHandle(file) == 0 && error == 0) {
        error = errno_of(GetLastError());
    }
    const std::string path = full_path(target);
    if (error == 0 && !target.replaces) {
        if (MoveFileExA(name.c_str(), path.c_str(), 0) != 0) {
            return 0;
        }
        // A file there now, or one that another run is putting in place:
        // a song that appeared meanwhile is not replaced, another run's file is.
        const DWORD refusal = GetLastError();
        const bool taken = refusal == ERROR_ALREADY_EXISTS || refusal == ERROR_FILE_EXISTS ||
                           refusal == ERROR_ACCESS_DENIED || refusal == ERROR_SHARING_VIOLATION;
        if (!taken) {
            error = errno_of(refusal);
        } else if (begins_like_a_song(path)) {
            error = EEXIST;
        }
    }
    if (error == 0 && !while_shared_retry([&] {
            return MoveFileExA(name.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        }, move_tries)) {
        error = errno_of(GetLastError());
    }
    if (error != 0) {
        DeleteFileA(name.c_str());
    }
    return error;
}

int write_in_place(MmlTarget& target, std::string_view text, bool& touched)
{
    touched = false;
    const HANDLE file = open_shared(full_path(target), GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE) {
        return errno_of(GetLastError());
    }
    target.old_file = as_integer(file);
    LARGE_INTEGER old_size{};
    if (GetFileSizeEx(file, &old_size) == 0) {
        return errno_of(GetLastError());
    }
    LARGE_INTEGER size{};
    size.QuadPart = static_cast<LONGLONG>(text.size());
    // The whole text's room first: a full disk stops the run before the
    // first byte of the earlier file changes.
    if (size.QuadPart > old_size.QuadPart &&
        (SetFilePointerEx(file, size, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(file) == 0)) {
        const int error = errno_of(GetLastError());
        SetFilePointerEx(file, old_size, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
        return error;
    }
    touched = true;
    const LARGE_INTEGER start{};
    if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN) == 0) {
        return errno_of(GetLastError());
    }
    if (const int error = write_all(file, text); error != 0) {
        return error;
    }
    if (SetFilePointerEx(file, size, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(file) == 0) {
        return errno_of(GetLastError());
    }
    return 0;
}

int write_stream(MmlTarget& target, std::string_view text)
{
    return write_all(as_handle(target.stream), text);
}

} // namespace qormml::disk
