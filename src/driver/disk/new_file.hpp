#pragma once

// The new file that takes the MML name, as git's tempfile does it: made in
// the target's folder, written, given the earlier file's attributes, and
// committed over the name.
//
// The calling sequence, each call once and in this order, each returning 0
// or the system's error number (an errno value):
//
//     NewFile file;
//     file.make(target);            // at the start, before anything is converted
//     file.write(text);             // once the whole text is there
//     file.take_attributes(target);
//     file.commit(target);
//
// Its states, which state_ names and each call asserts:
//
//     empty --make()--> made --write()--> written --take_attributes()--> dressed --commit()--> committed
//
// and failed from any of the first four where its call fails. After a
// failure the object is only destroyed; a call out of order, a second
// commit among them, stops the program (an assert).
//
// And its name, which the object owns until it is committed:
//   - none at all, for a file unnamed (Linux's O_TMPFILE) from make() on;
//   - a hidden name of its own (.qormml-...), from write() where the system
//     makes no unnamed files, or from commit() where an unnamed file
//     replaces another; make() there makes one only to see that the folder
//     takes it, and removes it again at once;
//   - the target's name, once committed: nothing of its own left.
// While it has a name of its own, every signal is held back, and the
// object removes the name when it goes, however the run ends, so that
// nothing but SIGKILL, which no program can catch, leaves it behind.
//
// One contract for every platform: written once in new_file.cpp, over the
// steps of new_file_posix.cpp and new_file_win32.cpp.

#include "driver/disk/handle.hpp"
#include "driver/disk/name_lookup.hpp"
#include "driver/disk/signal_guard.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace qormml {

class NewFile {
public:
    NewFile() = default;
    // Closes the file, and removes the name it has of its own, if any.
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Makes sure, at the start of the run and before anything is converted,
    // that the target's folder takes the new file: where the system makes
    // unnamed files the file is made now and kept, so that the disk has
    // given it an inode already; elsewhere a named file is made and removed
    // again at once (a failed removal is an error like any other), and
    // write() makes the file itself. EACCES or EPERM where the folder
    // refuses new files (refuses_new_files()). `target` is looked up
    // already, with its earlier file open; the new file keeps its folder.
    int make(const Target& target);

    // Writes the whole text into the file, from its first byte. A file with
    // a name of its own is made here, and signals wait from now on.
    int write(std::string_view text);

    // Gives the file what it takes over: where it replaces an earlier file,
    // that file's owner, group, mode, access control lists and extended
    // attributes (copy_attributes()); otherwise what a new file made under
    // the name would have.
    int take_attributes(const Target& target);

    // Gives the file the target's name, once check_name_still_fits() says
    // the name may have it: moves it over the earlier file, or gives it the
    // name where there was none, without replacing a file that appeared
    // there meanwhile unless that one may be replaced too. The file is
    // closed, and the close checked, before it takes the name: a network
    // file system may say only then that a write never reached it, and the
    // earlier file is then still there as it was.
    int commit(const Target& target);

private:
    enum class State : std::uint8_t { empty, made, written, dressed, committed, failed };

    // The state after a call that returned `error`: `next`, or failed.
    int moved(int error, State next)
    {
        state_ = error == 0 ? next : State::failed;
        return error;
    }
    // What each call does, once its state is checked.
    int make_file(const Target& target);
    int write_text(std::string_view text);
    int commit_file(const Target& target);

    // Each platform's own steps (new_file_*.cpp), which the outline
    // (new_file.cpp) calls.

    // Gives the file what it takes over (take_attributes()).
    int give_attributes(const Target& target);

    // Whether names can be removed from the folder: not from an
    // append-only one (chattr +a).
    bool folder_lets_names_go() const;
    // Where the system makes unnamed files, makes one (unnamed_); first
    // refuses, with EPERM, a folder that takes no new file in the earlier
    // one's place for this user (a shared sticky folder).
    int make_unnamed(const Target& target);
    // Gives the file the target's name only where no file has it, closed,
    // the close checked, and the name not kept where that fails: 0, or
    // EEXIST where one has, or the name cannot be taken that way, so that
    // it is looked at and replaced.
    int take_name_if_free(const Target& target);
    // Makes the file ready to be moved over the target's name: closed, and
    // the close checked, under a name of its own. On Windows it is then
    // held again by a handle that writes nothing and marked to be removed,
    // so that the checks and the wait before the move leave nothing behind.
    int ready_to_replace();
    // Moves it over the target's name, whatever is there.
    int replace_name(const Target& target);
    // Makes a file under a free hidden name in the target's folder.
    int make_named();
    // Removes that name again and closes the file.
    int remove_name();
    // Once the file has the target's name: it has none of its own left,
    // and signals come again once it is closed.
    int named_as_target()
    {
        name_.clear();
        const int error = file_.close();
        held_.reset();
        return error;
    }

    State state_ = State::empty;
    Folder folder_; // the target's, where the file is made and its own name removed
    Handle file_;
    bool unnamed_ = false;
    bool names_removable_ = true;     // from the folder
    std::string name_;                // its hidden name, while it has one
    std::optional<SignalGuard> held_; // while it has that name; goes first
};

// True when an error of NewFile::make() is the folder's refusal of new
// files (its permissions), which leaves writing the earlier file in place.
inline bool refuses_new_files(int error)
{
    return error == EACCES || error == EPERM;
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

} // namespace qormml
