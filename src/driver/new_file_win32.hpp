#pragma once

// The new MML file on Windows, which has no unnamed files: made in the
// target's folder under a free name of random letters, hidden, open to this
// run alone, and marked to be removed when it is closed, so that a failure,
// or the end of the process however it comes (TerminateProcess too), leaves
// nothing behind. commit() shows it and clears the mark as the file takes
// the target's name. Ctrl-C and the console's closing wait while the file
// lives.

#include "driver/file_attributes_win32.hpp"
#include "driver/file_win32.hpp"
#include "driver/signal_guard.hpp"

#include <string>
#include <string_view>

namespace qormml::win32 {

class NewFile {
public:
    NewFile() noexcept = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    // Closes the file; a file never committed goes with it.
    ~NewFile();

    // Makes the file in `folder` (a full path ending in its separator).
    // 0, or the errno value of why not.
    int make(const std::wstring& folder);
    int write(std::string_view text);
    // Takes over what belonged to the file it replaces, its hidden
    // attribute among them; otherwise the file is shown with what a new
    // file in its folder has.
    int take(const KeptAttributes& kept);
    // Gives the file the target's name, replacing a file there only where
    // `replace` says so: 0, or the errno value of why not (EEXIST or EACCES
    // where the name is taken and was not to be replaced). The file stays
    // marked for removal where it fails.
    int commit(const std::wstring& path, bool replace);

private:
    bool mark_for_removal(bool remove) noexcept;

    SignalGuard guard_; // made first and gone last: the file lives inside it
    Handle file_;
    std::wstring path_;
    DWORD shown_attributes_ = 0; // what it was made with, but hidden
    bool marked_ = false;
    bool taken_ = false;
    bool committed_ = false;
};

} // namespace qormml::win32
