#pragma once

// Writing the earlier file in place: the one way left where its folder takes
// no new file (a folder the user may not write, a shared sticky folder),
// and the only one that can leave the file part old, part new. Written once,
// in in_place.cpp, over the calls of each platform's in_place_*.cpp.

#include "driver/disk/name_lookup.hpp"

#include <string_view>

namespace qormml {

// Writes the text over the earlier file, from its first byte, and cuts it
// to the text's size; only once the name still leads to that file, it is
// not protected, and the file size limit and a reservation of the room say
// that the whole text fits, with every signal held back meanwhile. The earlier
// file is closed at the end, and a failure that the close reports is a
// failure of the writing. Returns the system's error number, or 0; `touched`
// says whether the earlier file was changed at all, including where an
// attempt to undo a change failed.
int write_in_place(Target& target, std::string_view text, bool& touched);

} // namespace qormml
