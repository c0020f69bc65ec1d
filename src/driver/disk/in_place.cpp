// Writing the earlier file in place, for every platform, over each one's
// calls (platform.hpp).

#include "driver/disk/in_place.hpp"

#include "driver/disk/platform.hpp"
#include "driver/disk/signal_guard.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

namespace qormml {

namespace {

// The whole text's room, before the first byte of the earlier file changes,
// so that a full disk stops the run while the file is still as it was.
// Where the file system reserves no room (FUSE, some network file systems,
// a Samba share, wine), what the file grows by is written as zeros first,
// and cut off again where that fails; a larger end of file alone would
// reserve nothing where files grow sparsely. `touched` says whether the
// file stayed longer all the same.
int reserve_room(const Handle& file, std::uint64_t old_size, std::uint64_t size, bool& touched)
{
    if (const int error = platform::reserve(file, old_size, size); error != EOPNOTSUPP) {
        return error; // reserved, or refused: a full disk among the reasons
    }
    // In pieces of at most 64 KiB, made only here, where few runs come.
    constexpr std::uint64_t most_piece = 1 << 16;
    const std::string zeros(static_cast<std::size_t>(std::min(size - old_size, most_piece)), '\0');
    int error = 0;
    for (std::uint64_t at = old_size; at < size && error == 0;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, zeros.size()));
        error = write_all_at(file, std::string_view(zeros.data(), piece), static_cast<std::int64_t>(at));
        at += piece;
    }
    if (error != 0 && platform::set_size(file, old_size) != 0) {
        touched = true;
    }
    return error;
}

} // namespace

int write_in_place(Target& target, std::string_view text, bool& touched)
{
    touched = false;
    // Every signal (on Windows, every console event) waits while the file
    // is part old, part new.
    const SignalGuard guard;
    Handle file;
    if (const int error = platform::open_in_place(target, file); error != 0) {
        return error; // a protected file saved over it meanwhile, or another file put in its place
    }
    const std::uint64_t size = text.size();
    if (const int error = platform::check_size_limit(size); error != 0) {
        return error;
    }
    std::uint64_t old_size = 0;
    if (const int error = platform::file_size(file, old_size); error != 0) {
        return error;
    }
    if (const int error = reserve_room(file, old_size, size, touched); error != 0) {
        return error;
    }
    touched = true;
    if (const int error = write_all_at(file, text, 0); error != 0) {
        return error;
    }
    if (const int error = platform::set_size(file, size); error != 0) {
        return error;
    }
    return file.close();
}

} // namespace qormml
