// What the MML name leads to, on Windows.
//
// Names arrive as UTF-8 and reach only the wide calls, as full paths
// (wide_names_win32.hpp). Windows has no descriptors of folders: the folder
// is reached by its full path, and the name is looked at again, by that
// path, before the file there is written or replaced. A handle on the
// target is never held through the run: it would stop other runs from
// replacing the file.

#include "driver/disk/name_lookup.hpp"

#include "driver/disk/handle_win32.hpp"
#include "driver/disk/platform.hpp"
#include "driver/wide_names_win32.hpp"

#include <cerrno>
#include <windows.h>

namespace qormml {

namespace {

using win32::errno_of;

// Splits a full path into its folder, with the separator, and its last name.
void split(const std::wstring& path, Target& target)
{
    const std::size_t cut = path.find_last_of(L"\\/") + 1; // 0 where there is none
    target.folder.path = wide::to_utf8(std::wstring_view(path).substr(0, cut));
    target.name = wide::to_utf8(std::wstring_view(path).substr(cut));
}

// The path of an open file after any link, "" where the system cannot say.
std::wstring final_path(const Handle& file)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetFinalPathNameByHandleW(win32::handle_of(file), path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        const bool fits = size < path.size(); // otherwise `size` is the room needed
        path.resize(size);
        if (fits) {
            return path;
        }
    }
}

// Whether an open file is the one that was seen, whatever its size now.
bool is_file_seen(const FileSeen& file, const FileSeen& now)
{
    return now.device == file.device && now.inode == file.inode;
}

// 0 where the open file is the one found at the look-up, EAGAIN where
// another has taken its name meanwhile, so that the name is looked at anew.
int check_found(const Target& target, const Handle& file)
{
    FileSeen now;
    DWORD attributes = 0;
    if (const DWORD error = win32::identify(file, now, attributes); error != 0) {
        return errno_of(error);
    }
    return is_file_seen(target.found_file, now) ? 0 : EAGAIN;
}

// Why the file found at the look-up could not be opened again: EAGAIN
// where it has gone meanwhile, so that the name is looked at anew.
int found_file_refusal()
{
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? EAGAIN : errno_of(error);
}

// The folder that is to hold the file: 0 where it is one and takes the
// name, the errno value of why not otherwise.
int check_folder(const Target& target)
{
    const Handle folder = win32::open_to_look(wide::from_utf8(target.folder.path));
    if (!folder.is_open()) {
        return errno_of(GetLastError());
    }
    FileSeen seen;
    DWORD attributes = 0;
    if (const DWORD error = win32::identify(folder, seen, attributes); error != 0) {
        return errno_of(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ENOTDIR;
    }
    // Refused now, before the song is converted, not by the move at the end.
    DWORD longest_name = 255; // what every file system of Windows takes
    GetVolumeInformationByHandleW(win32::handle_of(folder), nullptr, 0, nullptr, &longest_name, nullptr, nullptr, 0);
    return wide::from_utf8(target.name).size() > longest_name ? ENAMETOOLONG : 0;
}

} // namespace

int look_up(const std::string& mml_name, const ProtectedFiles& protected_files, Target& target)
{
    target.protected_files = protected_files;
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
        if (device.is_open() && GetFileType(win32::handle_of(device)) != FILE_TYPE_DISK) {
            target.found = Found::device;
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
    if (!found.is_open()) {
        const DWORD refusal = GetLastError();
        if (refusal != ERROR_FILE_NOT_FOUND) {
            return errno_of(refusal);
        }
        // Something at the name after all: a link to nothing, with no file
        // to write through it, or a file another run has put there since
        // the name was opened, which is looked at anew.
        if (const DWORD seen = GetFileAttributesW(wide::long_form(full).c_str()); seen != INVALID_FILE_ATTRIBUTES) {
            return (seen & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ENOENT : EAGAIN;
        }
        target.found = Found::nothing;
        return 0;
    }
    DWORD attributes = 0;
    if (const DWORD error = win32::identify(found, target.found_file, attributes); error != 0) {
        return errno_of(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        target.found = Found::folder;
        return 0;
    }
    // The file after any link: it is replaced, and the link stays a link.
    if (const std::wstring real = final_path(found); !real.empty()) {
        split(real, target);
    }
    target.found = Found::file;
    target.is_regular = true;
    return 0;
}

bool is_the_file_named(const Target& target, const std::string& name)
{
    if (target.found != Found::file) {
        return false;
    }
    const std::wstring path = wide::full_path(wide::from_utf8(name));
    const Handle file = path.empty() ? Handle() : win32::open_to_look(path);
    return file.is_open() && check_found(target, file) == 0;
}

int read_start(Target& target, std::uint8_t* bytes, std::size_t size, std::size_t& read)
{
    read = 0;
    const Handle file = win32::open_shared(win32::target_path(target), GENERIC_READ);
    if (!file.is_open()) {
        return found_file_refusal();
    }
    if (const int error = check_found(target, file); error != 0) {
        return error;
    }
    return read_from_start(file, bytes, size, read);
}

// Only asked, not kept open: write_in_place() opens it again, and the new
// file takes over what is at the name when it takes the name.
int open_old_file(Target& target)
{
    const Handle file = win32::open_shared(win32::target_path(target), GENERIC_WRITE);
    if (!file.is_open()) {
        return found_file_refusal();
    }
    return check_found(target, file);
}

int open_as_is(Target& target)
{
    target.as_is = win32::owned(CreateFileW(wide::from_utf8(target.name).c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    return target.as_is.is_open() ? 0 : errno_of(GetLastError());
}

int check_name_still_fits(const Target& target)
{
    const Handle file = win32::open_shared(win32::target_path(target), GENERIC_READ);
    if (!file.is_open()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : errno_of(error);
    }
    FileSeen there;
    DWORD attributes = 0;
    if (const DWORD error = win32::identify(file, there, attributes); error != 0) {
        return errno_of(error);
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return EACCES; // made read-only meanwhile: Windows replaces no such file
    }
    return check_unprotected(file, target.protected_files);
}

// Opened only now, by its name: the very file checked is the one written.
int platform::open_in_place(Target& target, Handle& file)
{
    Handle opened = win32::open_shared(win32::target_path(target), GENERIC_READ | GENERIC_WRITE);
    if (!opened.is_open()) {
        return errno_of(GetLastError());
    }
    if (const int error = check_found(target, opened); error != 0) {
        return error;
    }
    if (const int error = check_unprotected(opened, target.protected_files); error != 0) {
        return error;
    }
    file = std::move(opened);
    return 0;
}

// Windows holds nothing of it.
void let_go_of_old_file(Target&) {}

bool old_file_as_it_was(const Target& target)
{
    if (!has_old_file(target)) {
        return false;
    }
    const Handle file = win32::open_to_look(win32::target_path(target));
    FileSeen there;
    DWORD attributes = 0;
    return file.is_open() && win32::identify(file, there, attributes) == 0 &&
           is_file_seen(target.found_file, there) && there.size == target.found_file.size;
}

} // namespace qormml
