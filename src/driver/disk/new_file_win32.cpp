// The new file's own steps on Windows, which has no unnamed files: made in the
// target's folder under a free name of random letters, hidden, open to this
// run alone, and marked to be removed when it is closed, so that a failure,
// or the end of the process however it comes (TerminateProcess too), leaves
// nothing behind. commit() clears the mark and closes the file, the close
// checked, since a network share may say only then that a write failed;
// then it holds the file again, by a handle that writes nothing, marks it
// once more, and waits for the target with it marked. The mark is cleared
// again just as the file takes the target's name, through that handle: only
// the end of the process in the moment of the close and the opening again,
// or of a move, as a SIGKILL on POSIX systems, leaves it, whole, under its
// hidden name.

#include "driver/disk/new_file.hpp"

#include "driver/disk/file_attributes.hpp"
#include "driver/disk/handle_win32.hpp"
#include "driver/wide_names_win32.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>
#include <windows.h>

namespace qormml {

namespace {

using win32::errno_of;

// Marks the file to be removed when it is closed, or clears the mark.
bool mark_for_removal(const Handle& file, bool remove) noexcept
{
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove)};
    return SetFileInformationByHandle(win32::handle_of(file), FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Gives the open file the name `path`, replacing a file there only where
// `replace` says so: 0, or the errno value of why not (EEXIST or EACCES
// where the name is taken and was not to be replaced). Renamed through its
// handle: the file that takes the name is the one held, whatever happens at
// its own name meanwhile. A file that another process holds is waited for,
// and the file is marked for removal again after each attempt that fails.
int move_to(const Handle& file, const std::wstring& path, bool replace)
{
    const std::wstring name = wide::system_form(path);
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data()); // NOLINT: a record ending in a name of any length
    rename->ReplaceIfExists = static_cast<BOOLEAN>(replace);
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    // Unmarked for the attempt alone: while the move waits its turn, the
    // end of the process, however it comes, still takes the file with it.
    const auto attempt = [&] {
        if (!mark_for_removal(file, false)) {
            return false;
        }
        if (SetFileInformationByHandle(win32::handle_of(file), FileRenameInfo, rename,
                                       static_cast<DWORD>(buffer.size())) != 0) {
            return true;
        }
        const DWORD error = GetLastError();
        mark_for_removal(file, true);
        SetLastError(error);
        return false;
    };
    if (replace ? win32::while_shared_retry(attempt, win32::move_tries) : attempt()) {
        return 0;
    }
    return errno_of(GetLastError());
}

} // namespace

NewFile::~NewFile()
{
    if (name_.empty()) {
        return;
    }
    // Marked while it is open, unless the mark could not be set; closed, as
    // after a failed close, or not marked, it goes by its name.
    const bool marked = file_.is_open() && mark_for_removal(file_, true);
    static_cast<void>(file_.close());
    if (!marked) {
        DeleteFileW(wide::long_form(wide::from_utf8(folder_.path + name_)).c_str());
    }
}

// Windows has no append-only folders.
bool NewFile::folder_lets_names_go() const
{
    return true;
}

// Windows makes no unnamed files.
int NewFile::make_unnamed(const Target&)
{
    return 0;
}

int NewFile::make_named()
{
    held_.emplace();
    // The right to give the file another owner is asked for first, and
    // done without where the folder grants no such right.
    constexpr DWORD access = GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
    std::random_device random;
    int error = EEXIST;
    for (int attempt = 0; attempt < new_name_attempts; ++attempt) {
        const std::string name = new_file_name(random);
        const std::wstring path = wide::long_form(wide::from_utf8(folder_.path + name));
        for (const DWORD asked : {access | WRITE_OWNER, access}) {
            file_ = win32::owned(
                CreateFileW(path.c_str(), asked, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
            if (file_.is_open() || GetLastError() != ERROR_ACCESS_DENIED) {
                break;
            }
        }
        if (file_.is_open()) {
            name_ = name;
            // Where the mark cannot be set, the destructor removes it by name.
            mark_for_removal(file_, true);
            return 0;
        }
        // A name being removed by another process refuses access: as
        // taken, the next name is tried.
        const DWORD refusal = GetLastError();
        error = errno_of(refusal);
        if (error != EEXIST && refusal != ERROR_ACCESS_DENIED) {
            break;
        }
    }
    held_.reset();
    return error;
}

int NewFile::remove_name()
{
    // Closed, it goes, by its mark or else by its name.
    const bool marked = mark_for_removal(file_, true);
    int error = file_.close();
    if (!marked && DeleteFileW(wide::long_form(wide::from_utf8(folder_.path + name_)).c_str()) == 0) {
        error = errno_of(GetLastError());
    }
    if (error == 0) {
        name_.clear();
    }
    held_.reset();
    return error;
}

int NewFile::give_attributes(const Target& target)
{
    // From the file at the name now, which is the one this file replaces:
    // Windows keeps no handle on the earlier file through the run, and a
    // file put there meanwhile is replaced as well, once looked at.
    const Handle there = win32::open_shared(win32::target_path(target), GENERIC_READ | READ_CONTROL);
    if (there.is_open()) {
        return copy_attributes(there, file_);
    }
    if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) {
        return errno_of(error);
    }
    return give_usual_mode(file_);
}

int NewFile::take_name_if_free(const Target& target)
{
    if (const int error = ready_to_replace(); error != 0) {
        return error;
    }
    const int error = move_to(file_, win32::target_path(target), false);
    return error == EACCES ? EEXIST : error;
}

// Unmarked, or the close would remove it, then closed, and the close
// checked; then opened again, for the move alone, by this run alone, and
// marked again, so that the checks and the wait for the target that come
// before the move leave nothing behind however the run ends. Once more,
// harmlessly, where take_name_if_free() found the name taken.
int NewFile::ready_to_replace()
{
    if (!mark_for_removal(file_, false)) {
        return errno_of(GetLastError());
    }
    if (const int error = file_.close(); error != 0) {
        return error;
    }
    const std::wstring path = wide::long_form(wide::from_utf8(folder_.path + name_));
    // A scanner that looks at every file closed may hold it for a moment.
    win32::while_shared_retry([&] {
        file_ = win32::owned(CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        return file_.is_open();
    }, win32::open_tries);
    if (!file_.is_open()) {
        return errno_of(GetLastError());
    }
    // Where the mark cannot be set, the destructor removes it by name.
    mark_for_removal(file_, true);
    return 0;
}

int NewFile::replace_name(const Target& target)
{
    return move_to(file_, win32::target_path(target), true);
}

} // namespace qormml
