// Writing the earlier file in place, on Windows: the calls in_place.cpp
// writes it with.

#include "driver/disk/handle_win32.hpp"
#include "driver/disk/platform.hpp"

#include <cerrno>
#include <windows.h>

namespace qormml {

using win32::errno_of;

// Windows has no file size limit of the process's own.
int platform::check_size_limit(std::uint64_t)
{
    return 0;
}

int platform::file_size(const Handle& file, std::uint64_t& size)
{
    LARGE_INTEGER got{};
    if (GetFileSizeEx(win32::handle_of(file), &got) == 0) {
        return errno_of(GetLastError());
    }
    size = static_cast<std::uint64_t>(got.QuadPart);
    return 0;
}

// Where the file system reserves room (NTFS), the file's allocation is
// asked for; only ever to grow, since a smaller allocation cuts the file.
int platform::reserve(const Handle& file, std::uint64_t old_size, std::uint64_t size)
{
    if (size <= old_size) {
        return 0;
    }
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
    return EOPNOTSUPP;
}

int platform::set_size(const Handle& file, std::uint64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(win32::handle_of(file), FileEndOfFileInfo, &end, sizeof end) != 0
               ? 0
               : errno_of(GetLastError());
}

} // namespace qormml
