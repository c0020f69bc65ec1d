// The song file on disk: the one part of the loader that touches it.

#include "driver/names.hpp"
#include "driver/refuse.hpp"
#include "driver/song_state.hpp"
#include "driver/stages.hpp"
#include "song/song_file.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

namespace qormml {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using SongFile = std::unique_ptr<std::FILE, FileCloser>;

// A song that is there but cannot be read is not found either, and the
// system's reason follows.
[[noreturn]] void refuse_unreadable(int error)
{
    refuse_unreadable_song(std::strerror(error));
}

// Completes the name and opens the file for reading, in binary.
SongFile open_song()
{
    complete_song_name();
    SongFile file{open_to_read(song.file_name)};
    if (!file) {
        if (errno == ENOENT || errno == ENOTDIR) {
            refuse(messages::song_not_found);
        }
        refuse_unreadable(errno);
    }
    return file;
}

// Reads what the loader can reach of the file. Bytes past reachable_file_size
// are never used, so a longer file (or a device that never ends) is read no
// further.
std::span<const std::uint8_t> read_song_file(std::FILE* file)
{
    static std::array<std::uint8_t, reachable_file_size> bytes;
    const std::size_t size = std::fread(bytes.data(), 1, bytes.size(), file);
    if (std::ferror(file) != 0) {
        refuse_unreadable(errno); // a folder, a failing disk
    }
    return {bytes.data(), size};
}

} // namespace

void load_song()
{
    std::span<const std::uint8_t> bytes;
    {
        const SongFile file = open_song();
        bytes = read_song_file(file.get());
    }
    load_song_bytes(bytes);
}

} // namespace qormml
