#pragma once

// What a file that replaces another takes over from it, as `sed -i` keeps
// it: on POSIX systems the owner and group, the mode, the access control
// lists and the extended attributes; on Windows the hidden, system and
// not-content-indexed attributes, the owner and group and the access list.
// One contract for every platform, kept by file_attributes_posix.cpp and
// file_attributes_win32.cpp. Both return the system's error number (an
// errno value), or 0 where they succeeded.

#include "driver/disk/handle.hpp"

namespace qormml {

// Gives `to`, the new file that replaces `from`, what `from` has: its owner
// and group where this process may give them, its mode (set-user-ID and
// set-group-ID only with the owner and group they belong to), its access
// control lists and its extended attributes, and no access control list
// that the folder gave the new file and `from` did not have. Left out is
// only what this process may not give ("not permitted") or the file system
// cannot hold ("not supported"); any other error, a failing disk's among
// them, stops it there, so that the earlier file is never replaced by one
// that lost what it had.
int copy_attributes(const Handle& from, const Handle& to);

// Gives a new file made for its owner alone the mode that any new file gets
// from the process's umask; on Windows, where it is made hidden, shows it.
int give_usual_mode(const Handle& file);

} // namespace qormml
