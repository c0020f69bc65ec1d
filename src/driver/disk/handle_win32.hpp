#pragma once

// What the Windows files of the disk layer share: handles as HANDLEs,
// opening shared and tried again while another process holds the file,
// reading the first bytes, and telling one file from another. Paths are
// full paths in UTF-16 (wide_names_win32.hpp).

#include "driver/disk/handle.hpp"
#include "driver/disk/name_lookup.hpp"
#include "driver/wide_names_win32.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <windows.h>

namespace qormml::win32 {

inline HANDLE handle_of(const Handle& handle)
{
    return reinterpret_cast<HANDLE>(handle.get()); // NOLINT: the contract keeps handles as integers
}

inline Handle owned(HANDLE handle)
{
    return Handle(reinterpret_cast<std::intptr_t>(handle)); // INVALID_HANDLE_VALUE is Handle::none
}

// The errno value closest to a Windows error.
int errno_of(DWORD error);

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

// The target's file. Its folder's path ends in a separator, so that a
// drive's root stays one (Z:\, where Z: is the current folder of drive Z).
inline std::wstring target_path(const Target& target)
{
    return wide::from_utf8(target.folder.path + target.name);
}

// Opens what a path leads to, after any link, only to look at it: asks for
// its attributes alone, which no other process's sharing refuses, and
// opens a folder too.
Handle open_to_look(const std::wstring& path);

// Opens an existing file, sharing it fully, so that reading the target
// never stops another run from replacing it. A read-only file asked for
// writing is refused at once.
Handle open_shared(const std::wstring& path, DWORD access);

// Which file an open file is (its volume and its number there) and its
// size, with its attributes: 0, or the system's error.
DWORD identify(const Handle& file, FileSeen& seen, DWORD& attributes);

} // namespace qormml::win32
