// The new file's own steps on Windows, which has no unnamed files: made in the
// target's folder under a free name of random letters, hidden, open to this
// run alone, and marked to be removed when it is closed, so that a failure,
// or the end of the process however it comes (TerminateProcess too), leaves
// nothing behind while it is written. commit() clears the mark and closes
// the file, the close checked, since a network share may say only then
// that a write failed; then the file takes the target's name, by its own.
// From the close on, a failure removes it by its name; only the end of the
// process between the close and the move, as a SIGKILL on POSIX systems,
// leaves it, whole, under that name.

#include "driver/disk/new_file.hpp"

#include "driver/disk/file_attributes.hpp"
#include "driver/disk/handle_win32.hpp"
#include "driver/wide_names_win32.hpp"

#include <cerrno>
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

// Moves the closed file `from` to `to`, replacing a file there only where
// `replace` says so: 0, or the errno value of why not (EEXIST or EACCES
// where the name is taken and was not to be replaced). A file that another
// process holds is waited for.
int move_to(const std::wstring& from, const std::wstring& to, bool replace)
{
    const std::wstring source = wide::long_form(from);
    const std::wstring target = wide::long_form(to);
    const auto attempt = [&] {
        return MoveFileExW(source.c_str(), target.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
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
    // Marked since its making, unless the mark could not be set: then it
    // goes by its name.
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
    const int error = move_to(wide::from_utf8(folder_.path + name_), win32::target_path(target), false);
    return error == EACCES ? EEXIST : error;
}

// Unmarked, or the close would remove it, then closed, and the close
// checked.
int NewFile::ready_to_replace()
{
    if (!file_.is_open()) {
        return 0;
    }
    if (!mark_for_removal(file_, false)) {
        return errno_of(GetLastError());
    }
    return file_.close();
}

int NewFile::replace_name(const Target& target)
{
    return move_to(wide::from_utf8(folder_.path + name_), win32::target_path(target), true);
}

} // namespace qormml
