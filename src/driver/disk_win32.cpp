// The MML file's disk on Windows: what the MML name leads to, and how the
// text gets there.
//
// Names arrive as UTF-8 and reach only the wide calls, as full paths
// (wide_names_win32.hpp). Windows has no unnamed files and no descriptors
// of folders: the new file (new_file_win32.hpp) is made at the end, and
// the name is looked at again just before it takes it. A handle on the
// target is never held through the run: it would stop other runs from
// replacing the file.

#include "driver/disk.hpp"

#include "driver/file_attributes_win32.hpp"
#include "driver/file_win32.hpp"
#include "driver/new_file_win32.hpp"
#include "driver/signal_guard.hpp"
#include "driver/wide_names_win32.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace qormml::disk {

namespace {

using win32::errno_of;
using win32::FileId;
using win32::Handle;

HANDLE as_handle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle); // NOLINT: the contract keeps handles as integers
}

std::intptr_t as_integer(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

// The target's file. Its folder's path ends in a separator, so that a
// drive's root stays one (Z:\, where Z: is the current folder of drive Z).
std::wstring target_path(const MmlTarget& target)
{
    return wide::from_utf8(target.folder + target.name);
}

// Splits a full path into its folder, with the separator, and its last name.
void split(const std::wstring& path, MmlTarget& target)
{
    const std::size_t cut = path.find_last_of(L"\\/") + 1; // 0 where there is none
    target.folder = wide::to_utf8(std::wstring_view(path).substr(0, cut));
    target.name = wide::to_utf8(std::wstring_view(path).substr(cut));
}

// The path of an open file after any link, "" where the system cannot say.
std::wstring final_path(HANDLE file)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        const bool fits = size < path.size(); // otherwise `size` is the room needed
        path.resize(size);
        if (fits) {
            return path;
        }
    }
}

// 0 where the open file is the one found at the look-up, EAGAIN where
// another has taken its name meanwhile, so that the name is looked at anew.
int check_found(const MmlTarget& target, HANDLE file)
{
    FileId id;
    if (const DWORD error = win32::identify(file, id); error != 0) {
        return errno_of(error);
    }
    return id.volume == target.found_device && id.index == target.found_inode ? 0 : EAGAIN;
}

// The folder that is to hold the file: 0 where it is one and takes the
// name, the errno value of why not otherwise.
int check_folder(const MmlTarget& target)
{
    const Handle folder = win32::open_to_look(wide::from_utf8(target.folder));
    if (!folder.valid()) {
        return errno_of(GetLastError());
    }
    FileId id;
    if (const DWORD error = win32::identify(folder.get(), id); error != 0) {
        return errno_of(error);
    }
    if ((id.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ENOTDIR;
    }
    // Refused now, before the song is converted, not by the move at the end.
    DWORD longest_name = 255; // what every file system of Windows takes
    GetVolumeInformationByHandleW(folder.get(), nullptr, 0, nullptr, &longest_name, nullptr, nullptr, 0);
    return wide::from_utf8(target.name).size() > longest_name ? ENAMETOOLONG : 0;
}

// What the target's name leads to just before the new file takes it.
struct Earlier {
    bool there = false;
    win32::KeptAttributes kept;
};

// Looks at the target's name again, whatever it led to before: another run
// may have put its own file there meanwhile, or the user saved a song over
// the MML file. 0 where the name may be replaced, with what is there in
// `earlier`; EEXIST for a song; the system's error where the file there
// cannot be read to tell.
int look_again(const std::wstring& path, Earlier& earlier)
{
    DWORD granted = 0;
    const Handle file = win32::open_shared(path, {GENERIC_READ | READ_CONTROL, GENERIC_READ}, &granted);
    if (!file.valid()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : errno_of(error);
    }
    FileId id;
    if (const DWORD error = win32::identify(file.get(), id); error != 0) {
        return errno_of(error);
    }
    if ((id.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return EACCES; // made read-only meanwhile: Windows replaces no such file
    }
    if (const int error = win32::begins_like_a_song(file.get()); error != 0) {
        return error;
    }
    earlier.there = true;
    return win32::read_kept(file.get(), id.attributes, (granted & READ_CONTROL) != 0, earlier.kept);
}

// Makes sure that the disk holds the room for the file to grow from
// `old_size` to `size` before its first byte changes. Where the file system
// reserves it (NTFS), the file's allocation is asked for; where it cannot,
// zeros are written past the end, and cut off again if the disk fills. A
// larger end of file alone may reserve nothing: a Samba share and wine grow
// files sparsely, and the disk would fill in the middle of the text.
// `changed` says whether the file could not be put back as it was.
int reserve_room(HANDLE file, std::uint64_t old_size, std::uint64_t size, bool& changed)
{
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation) != 0) {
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
        error = win32::write_all(file, std::string_view(zeros.data(), piece), at);
        at += piece;
    }
    if (error != 0 && win32::set_size(file, old_size) != 0) {
        changed = true;
    }
    return error;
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
    const std::wstring given = wide::from_utf8(mml_name);
    const std::wstring full = wide::full_path(given);
    if (full.empty()) {
        return errno_of(GetLastError());
    }
    if (wide::is_device_path(full)) {
        // Windows keeps CON, NUL, AUX, COM1 and their like for its devices,
        // with any extension and in any folder (NUL.MML, out\CON.MML): no
        // file can have such a name. A device is written only where it is
        // asked for as one, by its name in the device namespace (\\.\NUL).
        if (!wide::is_device_path(given)) {
            return EINVAL;
        }
        const Handle device = win32::open_to_look(full);
        if (device.valid() && GetFileType(device.get()) != FILE_TYPE_DISK) {
            target.found = Found::stream;
            target.name = wide::to_utf8(full);
            return 0;
        }
        // Otherwise a file named in the device namespace (\\.\C:\x.MML).
    }
    split(full, target);
    if (target.name.empty()) {
        return EISDIR; // a trailing separator: only a folder has one
    }
    if (const int error = check_folder(target); error != 0) {
        return error;
    }
    const Handle found = win32::open_to_look(full);
    if (!found.valid()) {
        const DWORD refusal = GetLastError();
        if (refusal != ERROR_FILE_NOT_FOUND) {
            return errno_of(refusal);
        }
        if (GetFileAttributesW(wide::long_form(full).c_str()) != INVALID_FILE_ATTRIBUTES) {
            return ENOENT; // a link to nothing: no file to write through it
        }
        target.found = Found::nothing;
        return 0;
    }
    FileId id;
    if (const DWORD error = win32::identify(found.get(), id); error != 0) {
        return errno_of(error);
    }
    if ((id.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        target.found = Found::folder;
        return 0;
    }
    // The file after any link: it is replaced, and the link stays a link.
    if (const std::wstring real = final_path(found.get()); !real.empty()) {
        split(real, target);
    }
    target.found = Found::regular_file;
    target.is_regular = true;
    target.found_device = id.volume;
    target.found_inode = id.index;
    return 0;
}

bool is_file(const MmlTarget& target, const std::string& name)
{
    if (target.found != Found::regular_file) {
        return false;
    }
    const std::wstring path = wide::full_path(wide::from_utf8(name));
    const Handle file = path.empty() ? Handle() : win32::open_to_look(path);
    return file.valid() && check_found(target, file.get()) == 0;
}

int read_start(MmlTarget& target, std::uint8_t* bytes, std::size_t size, std::size_t& read)
{
    read = 0;
    const Handle file = win32::open_shared(target_path(target), {GENERIC_READ});
    if (!file.valid()) {
        return errno_of(GetLastError());
    }
    if (const int error = check_found(target, file.get()); error != 0) {
        return error;
    }
    return win32::read_from_start(file.get(), bytes, size, read);
}

// Only asked, not kept open.
int open_old_file(MmlTarget& target)
{
    const Handle file = win32::open_shared(target_path(target), {GENERIC_WRITE});
    if (!file.valid()) {
        return errno_of(GetLastError());
    }
    return check_found(target, file.get());
}

int open_stream(MmlTarget& target)
{
    const HANDLE file = CreateFileW(wide::from_utf8(target.name).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return errno_of(GetLastError());
    }
    target.stream = as_integer(file);
    return 0;
}

int try_new_file(MmlTarget& target)
{
    win32::NewFile probe; // removed again when it goes
    return probe.make(wide::from_utf8(target.folder));
}

bool refuses_new_files(int error)
{
    return error == EACCES || error == EPERM;
}

int put_new_file(MmlTarget& target, std::string_view text)
{
    win32::NewFile file;
    if (const int error = file.make(wide::from_utf8(target.folder)); error != 0) {
        return error;
    }
    if (const int error = file.write(text); error != 0) {
        return error;
    }
    const std::wstring path = target_path(target);
    if (!target.replaces) {
        // The name is taken only where it is still free: a file put there
        // meanwhile, by another run or as a song, is looked at first.
        const int error = file.commit(path, false);
        if (error != EEXIST && error != EACCES) {
            return error;
        }
    }
    Earlier earlier;
    if (const int error = look_again(path, earlier); error != 0) {
        return error;
    }
    if (earlier.there) {
        if (const int error = file.take(earlier.kept); error != 0) {
            return error;
        }
    }
    return file.commit(path, true);
}

int write_in_place(MmlTarget& target, std::string_view text, bool& touched)
{
    touched = false;
    const SignalGuard guard;
    const Handle file = win32::open_shared(target_path(target), {GENERIC_READ | GENERIC_WRITE});
    if (!file.valid()) {
        return errno_of(GetLastError());
    }
    // Looked at again before its first byte changes: a song saved over it
    // meanwhile stays as it is.
    if (const int error = win32::begins_like_a_song(file.get()); error != 0) {
        return error;
    }
    LARGE_INTEGER old_size{};
    if (GetFileSizeEx(file.get(), &old_size) == 0) {
        return errno_of(GetLastError());
    }
    const std::uint64_t size = text.size();
    if (size > static_cast<std::uint64_t>(old_size.QuadPart)) {
        if (const int error = reserve_room(file.get(), static_cast<std::uint64_t>(old_size.QuadPart), size, touched);
            error != 0) {
            return error;
        }
    }
    touched = true;
    if (const int error = win32::write_all(file.get(), text, 0); error != 0) {
        return error;
    }
    return win32::set_size(file.get(), size);
}

int write_stream(MmlTarget& target, std::string_view text)
{
    return win32::write_all(as_handle(target.stream), text);
}

} // namespace qormml::disk
