#pragma once

// What the MML name leads to: looked up once, at the start, as the system
// opens it, so that the system's own protections of links apply; from then
// on the files are reached only through what it found: on POSIX systems
// handles of the folder, the file found and the earlier file; on Windows
// the folder's full path. A name is used again only inside that folder, and
// only once it has been checked to lead to the file looked at.
//
// One contract for every platform, kept by name_lookup_posix.cpp and
// name_lookup_win32.cpp, which the build chooses between. Every function
// returns the system's error number (an errno value, such as EACCES), or 0
// where it succeeded.

#include "driver/disk/handle.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace qormml {

// What the MML name leads to.
enum class Found : std::uint8_t {
    nothing,        // no file: a new one is made where the name (or a link to nothing) points
    file,           // a regular file, to be replaced
    folder,         // refused
    own_descriptor, // one of the process's own descriptors (/dev/stdout, /proc/self/fd/1): written as it is
    device,         // a device or a FIFO: written as it is
};

// A file as it was seen: which file it is (its device and inode; on Windows
// its volume and file index), and its size then.
struct FileSeen {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
};

// The files never written over nor replaced, told by their first bytes:
// what they are is the caller's to say (songs, for the MML file).
struct ProtectedFiles {
    static constexpr std::size_t most_start_size = 64;
    std::size_t start_size = 0; // how many first bytes tell, at most most_start_size
    bool (*begins_so)(std::span<const std::uint8_t> start) = nullptr;
};

// How this system reaches the target's folder, and what it holds open of
// the target through the run: the one part of the target that is each
// platform's own.
#if defined(_WIN32)
// Windows opens no file relative to a folder: the folder is its full path,
// in UTF-8, ending in a separator so that a drive's root stays one (Z:\,
// where Z: is the current folder of drive Z). Copied by whoever needs it.
struct Folder {
    std::string path;
};
// Nothing is held: a handle on the target would stop other runs from
// replacing the file. Each step opens it again, by its name.
struct Held {};
#else
// A descriptor of the folder (O_PATH), after any link, shared by the
// target and its new file, and closed once both are gone.
class Folder {
public:
    Folder() = default;
    explicit Folder(Handle handle) : handle_(std::make_shared<const Handle>(std::move(handle))) {}
    bool is_open() const noexcept { return handle_ != nullptr && handle_->is_open(); }
    const Handle& handle() const noexcept { return *handle_; }

private:
    std::shared_ptr<const Handle> handle_;
};
// Held from the look-up on.
struct Held {
    Handle found;    // what the name led to (O_PATH), to reach an own descriptor's file again
    Handle old_file; // the earlier file, open for writing, until it is written in place
    bool old_file_readable = false; // and for reading too
};
#endif

// The MML name, as looked up at the start and put in place at the end.
// Every field keeps its meaning from the look-up to the end of the run.
struct Target {
    ProtectedFiles protected_files; // what may never be written at the name
    Found found = Found::nothing;
    bool is_regular = false; // a regular file, also where it is one of the process's own descriptors
    // The folder that holds the file, or will hold the new one, and the
    // file's name in it: after any symbolic link, so that a link stays a
    // link and the file it leads to is replaced. A device or an own
    // descriptor keeps the name it was given, and no folder.
    Folder folder;
    std::string name;
    FileSeen found_file; // to tell whether the name still leads to the file looked at
    Handle as_is;        // where a device or an own descriptor is written as it is
    Held held;
};

// Whether the target is an earlier file, which the new text replaces.
inline bool has_old_file(const Target& target)
{
    return target.found == Found::file;
}

// Looks the MML name up and fills in what it found and where, and which
// files may never be written there (`protected_files`). A name that
// leads to one of the process's own descriptors, in any spelling, is found
// as that descriptor. EAGAIN where the name changed while it was looked at:
// look again.
int look_up(const std::string& mml_name, const ProtectedFiles& protected_files, Target& target);

// True when the target is the file of that name.
bool is_the_file_named(const Target& target, const std::string& name);

// Reads the first bytes of a regular target: at most `size` into `bytes`,
// the count read into `read`. An earlier file that may also be written
// stays open for that.
int read_start(Target& target, std::uint8_t* bytes, std::size_t size, std::size_t& read);

// Opens the earlier file for writing (without changing it): it may be
// replaced only where it may be written.
int open_old_file(Target& target);

// Opens a device or an own descriptor to be written as it is.
int open_as_is(Target& target);

// Whether the name may now be given a new file: it leads to nothing, to a
// link or the like (replaced itself), or to a regular file that is not
// protected and can be read to tell. Another run may have put its own file
// there meanwhile, or the user saved a protected file over the earlier one:
// the name is looked at again, whatever it led to before. EEXIST where it
// leads to a protected file.
int check_name_still_fits(const Target& target);

// Lets go of the earlier file, once a new one is to take its name: a FUSE
// file system hides a file still open when another replaces it, as
// .fuse_hidden..., and under load may leave it there (encfs does), with
// the whole earlier text. From then on it is opened by its name, and only
// for as long as it is read, as `cp` opens a file.
void let_go_of_old_file(Target& target);

// True where the name, looked at again, leads to the earlier file as it was
// at the start: the same file, of the same size. Only then may a failed run
// say that the earlier file is as it was.
bool old_file_as_it_was(const Target& target);

// Whether the open file may be written over: 0 where it may, EEXIST where
// it begins like a protected file, the system's error where it cannot be
// read to tell.
inline int check_unprotected(const Handle& file, const ProtectedFiles& protected_files)
{
    std::array<std::uint8_t, ProtectedFiles::most_start_size> start{};
    std::size_t read = 0;
    if (const int error = read_from_start(file, start.data(), protected_files.start_size, read); error != 0) {
        return error;
    }
    return protected_files.begins_so(std::span(start.data(), read)) ? EEXIST : 0;
}

} // namespace qormml
