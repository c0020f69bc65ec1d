// Writing the earlier file in place, on Windows.

#include "driver/disk/in_place.hpp"

#include "driver/disk/handle_win32.hpp"
#include "driver/disk/signal_guard.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <windows.h>

namespace qormml {

namespace {

using win32::errno_of;

// Makes sure that the disk holds the room for the file to grow from
// `old_size` to `size` before its first byte changes. Where the file system
// reserves it (NTFS), the file's allocation is asked for; where it cannot,
// zeros are written past the end, and cut off again if the disk fills. A
// larger end of file alone may reserve nothing: a Samba share and wine grow
// files sparsely, and the disk would fill in the middle of the text.
// `touched` says whether the file could not be put back as it was.
int reserve_room(const Handle& file, std::uint64_t old_size, std::uint64_t size, bool& touched)
{
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(win32::handle_of(file), FileAllocationInfo, &allocation, sizeof allocation) != 0) {
        return 0;
    }
    const DWORD refusal = GetLastError();
    if (refusal != ERROR_INVALID_PARAMETER && refusal != ERROR_NOT_SUPPORTED && refusal != ERROR_INVALID_FUNCTION &&
        refusal != ERROR_CALL_NOT_IMPLEMENTED) {
        return errno_of(refusal); // a full disk among them
    }
    static const std::array<char, 1 << 16> zeros{};
    int error = 0;
    for (std::uint64_t at = old_size; at < size && error == 0;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, zeros.size()));
        error = write_all_at(file, std::string_view(zeros.data(), piece), static_cast<std::int64_t>(at));
        at += piece;
    }
    if (error != 0 && win32::set_size(file, old_size) != 0) {
        touched = true;
    }
    return error;
}

} // namespace

int write_in_place(Target& target, std::string_view text, bool& touched)
{
    touched = false;
    // Every console event waits while the file is part old, part new.
    const SignalGuard guard;
    target.old_file = win32::open_shared(win32::target_path(target), GENERIC_READ | GENERIC_WRITE);
    if (!target.old_file.is_open()) {
        return errno_of(GetLastError());
    }
    if (const int error = check_still_the_old_file(target); error != 0) {
        return error; // a protected file saved over it meanwhile, or another file put in its place
    }
    LARGE_INTEGER old_size{};
    if (GetFileSizeEx(win32::handle_of(target.old_file), &old_size) == 0) {
        return errno_of(GetLastError());
    }
    const std::uint64_t size = text.size();
    if (size > static_cast<std::uint64_t>(old_size.QuadPart)) {
        if (const int error =
                reserve_room(target.old_file, static_cast<std::uint64_t>(old_size.QuadPart), size, touched);
            error != 0) {
            return error;
        }
    }
    touched = true;
    if (const int error = write_all_at(target.old_file, text, 0); error != 0) {
        return error;
    }
    if (const int error = win32::set_size(target.old_file, size); error != 0) {
        return error;
    }
    return target.old_file.close();
}

} // namespace qormml
