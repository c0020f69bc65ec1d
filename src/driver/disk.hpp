#pragma once

// Where the command meets the disk to put the MML file in place: one
// contract, kept by disk_posix.cpp and by disk_win32.cpp, which the build
// chooses between. mml_file.cpp decides what to do; this does it.
//
// Every function returns the system's error number (an errno value, such as
// EACCES), or 0 where it succeeded.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace qormml {

// What the MML name leads to.
enum class Found : std::uint8_t {
    nothing,      // no file: a new one is made, where the name (or a link to nothing) points
    regular_file, // a file to be replaced
    stream,       // one of the process's own descriptors, a device or a FIFO: written as it is
    folder,
};

// How the finished text gets there.
enum class Writing : std::uint8_t {
    stream,   // written into the stream as it is
    new_file, // into a new file, which then takes the name
    in_place, // over the old file, the only way left in a folder that takes no new file
};

// The MML file's target, as looked up at the start and put in place at the
// end. Handles are descriptors on POSIX systems and HANDLEs on Windows, -1
// for none.
struct MmlTarget {
    Found found = Found::nothing;
    Writing writing = Writing::new_file;
    bool is_regular = false; // a regular file, also where it is a stream
    bool replaces = false;   // an earlier file is there, to be replaced
    // The folder that holds the file, or will hold the new one, and the
    // file's name in it: after any symbolic link, so that a link stays a
    // link and the file it leads to is replaced.
    std::string folder;
    std::string name;
    std::intptr_t folder_handle = -1;
    // What the name leads to, to read it and to tell whether it is still
    // the file that was looked at.
    std::intptr_t found_handle = -1;
    std::uint64_t found_device = 0; // the file found, to tell it from another at its name
    std::uint64_t found_inode = 0;
    std::intptr_t old_file = -1; // the earlier file, open for writing
    bool old_file_readable = false; // and for reading too
    std::intptr_t stream = -1;   // where a stream is written
    std::intptr_t new_file = -1; // the unnamed new file, made at the start
};

namespace disk {

// Looks the MML name up as the system opens it, so that the system's own
// protections of links apply, and fills in what it found and where. A name
// that leads to one of the process's own descriptors (/dev/stdout,
// /proc/self/fd/1, in any spelling) is found as that stream.
int look_up(const std::string& mml_name, MmlTarget& target);

// True when the target is the file of that name.
bool is_file(const MmlTarget& target, const std::string& name);

// Reads the first bytes of a regular target: at most `size` into `bytes`,
// the count read into `read`. An earlier file that may also be written
// stays open for that.
int read_start(MmlTarget& target, std::uint8_t* bytes, std::size_t size, std::size_t& read);

// Opens the earlier file for writing (without changing it): it may be
// replaced only where it may be written.
int open_old_file(MmlTarget& target);

// Opens a stream target for writing.
int open_stream(MmlTarget& target);

// Makes sure the folder takes a new file: on Linux an unnamed one, made now
// and kept; elsewhere a named one, made and removed again at once.
int try_new_file(MmlTarget& target);

// True when an error of try_new_file() is the folder's refusal of new files
// (its permissions), which leaves writing the earlier file in place.
bool refuses_new_files(int error);

// Writes the text into a new file, gives it the earlier file's owner, mode,
// access control lists and extended attributes where it replaces one, and
// moves it over the target (or gives it the target's name). A named new file
// exists only while this runs, with every signal held back; nothing of it is
// left on failure.
int put_new_file(MmlTarget& target, std::string_view text);

// Writes the text over the earlier file, from its first byte, and cuts it to
// the text's size; only once the file size limit and a reservation of the
// space say that the whole text fits. `touched` says whether the earlier
// file was changed at all.
int write_in_place(MmlTarget& target, std::string_view text, bool& touched);

// Writes the whole text into a stream target.
int write_stream(MmlTarget& target, std::string_view text);

// Closes a handle, and marks it closed.
void close_handle(std::intptr_t& handle);

// Closes every handle the target holds.
inline void release(MmlTarget& target)
{
    for (std::intptr_t* handle : {&target.folder_handle, &target.found_handle, &target.old_file, &target.stream,
                                  &target.new_file}) {
        close_handle(*handle);
    }
}

// A name for a new file that has nothing to do with the target's: hidden,
// of random letters, always of one length.
template <typename RandomBits>
std::string new_file_name(RandomBits& random)
{
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789"; // one case: Windows folds it
    constexpr std::size_t random_letters = 12;
    std::string name = ".qormml-";
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    for (std::size_t i = 0; i < random_letters; ++i) {
        name += letters[pick(random)];
    }
    return name;
}

// How many names are tried while the ones tried are taken.
inline constexpr int new_name_attempts = 100;

} // namespace disk

} // namespace qormml
