#pragma once

// The Windows calls that the MML file's disk layer makes again and again:
// handles that close themselves, opening shared and tried again while
// another process holds the file, writing and reading whole, and telling
// one file from another. Paths are full paths in UTF-16
// (wide_names_win32.hpp).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <windows.h>

namespace qormml::win32 {

// The errno value closest to a Windows error.
int errno_of(DWORD error);

// A handle closed with its object.
class Handle {
public:
    Handle() noexcept = default;
    explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const noexcept { return handle_; }
    HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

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
inline constexpr int open_tries = 100;
inline constexpr int move_tries = 500;

// Opens what a path leads to, after any link, only to look at it: asks for
// its attributes alone, which no other process's sharing refuses, and
// opens a folder too.
Handle open_to_look(const std::wstring& path);

// Opens an existing file, sharing it fully, so that reading the target
// never stops another run from replacing it. Each access is asked for in
// turn, and the one granted kept in `granted`. A read-only file asked for
// writing is refused at once.
Handle open_shared(const std::wstring& path, std::initializer_list<DWORD> accesses, DWORD* granted = nullptr);

// Writes the whole text, from the byte `at` where given, through the
// handle's own position otherwise (as a stream is written).
int write_all(HANDLE file, std::string_view text, std::optional<std::uint64_t> at = std::nullopt);

// Cuts or grows the file to `size`.
int set_size(HANDLE file, std::uint64_t size);

// Reads the first bytes of an open file, wherever its position.
int read_from_start(HANDLE file, std::uint8_t* bytes, std::size_t size, std::size_t& read);

// EEXIST where the open file begins like a song, the system's error where
// it cannot be read, 0 otherwise.
int begins_like_a_song(HANDLE file);

// What tells a file from another: its volume and its number there.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    DWORD attributes = 0;
};

// 0, or the system's error.
DWORD identify(HANDLE file, FileId& id);

} // namespace qormml::win32
