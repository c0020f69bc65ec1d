#pragma once

// What each platform gives the disk layer's outlines: a few calls apiece,
// defined in the _posix.cpp and _win32.cpp files beside them, which the
// build chooses between. The rules that use them (write in place, hold
// signals once) are written once, in in_place.cpp and signal_guard.cpp;
// the handle's and the new file's own steps are declared with their
// outlines, in handle.hpp and new_file.hpp. A call that can fail returns
// the system's error number (an errno value), or 0 where it succeeded.

#include "driver/disk/handle.hpp"
#include "driver/disk/name_lookup.hpp"

#include <cstdint>

namespace qormml::platform {

// For write_in_place():
// Opens the earlier file to be written (name_lookup_*.cpp), once the name
// still leads to it (EAGAIN otherwise) and it is not protected (EEXIST
// where it is, saved over it meanwhile).
int open_in_place(Target& target, Handle& file);
// The others in in_place_*.cpp.
// EFBIG where the process may not make a file of `size` bytes.
int check_size_limit(std::uint64_t size);
int file_size(const Handle& file, std::uint64_t& size);
// Makes the disk hold the room for the file to grow from `old_size` to
// `size`: EOPNOTSUPP where the file system reserves none and the file
// grows, so that the caller writes the room itself.
int reserve(const Handle& file, std::uint64_t old_size, std::uint64_t size);
// Cuts or grows the file to `size`.
int set_size(const Handle& file, std::uint64_t size);

// For SignalGuard, in signal_guard_*.cpp: holds back every signal that
// can be held back (on Windows, the console's events), and lets them come
// again, what arrived meanwhile first.
void hold_signals() noexcept;
void let_signals_come() noexcept;

} // namespace qormml::platform
