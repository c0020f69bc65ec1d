#include "driver/mml_file.hpp"

#include "driver/disk.hpp"
#include "driver/messages.hpp"
#include "driver/names.hpp"
#include "driver/refuse.hpp"
#include "driver/song_state.hpp"
#include "song/song_file.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

namespace qormml {

namespace {

[[noreturn]] void refuse_because(int error)
{
    disk::release(song.mml_target);
    refuse_mml_file(std::strerror(error));
}

// Whether the target begins like a song; a file that cannot be read cannot
// be told from one, and is not written either: the system's reason.
int check_not_a_song()
{
    std::array<std::uint8_t, signature_size> start{};
    std::size_t read = 0;
    if (const int error = disk::read_start(song.mml_target, start.data(), start.size(), read); error != 0) {
        return error;
    }
    if (has_qor_signature(std::span(start.data(), read))) {
        disk::release(song.mml_target);
        refuse(messages::mml_name_is_a_song);
    }
    return 0;
}

// What the MML name leads to, and whether it may be written: the song
// refusals end the run here, every other problem is returned.
int look_at_target()
{
    MmlTarget& target = song.mml_target;
    if (const int error = disk::look_up(song.mml_file_name, target); error != 0) {
        return error;
    }
    if (target.found != Found::nothing && disk::is_file(target, song.file_name)) {
        disk::release(target);
        refuse(messages::mml_is_song_file);
    }
    if (target.is_regular) {
        if (const int error = check_not_a_song(); error != 0) {
            return error;
        }
    }
    switch (target.found) {
    case Found::folder:
        return EISDIR;
    case Found::stream:
        target.writing = Writing::stream;
        return disk::open_stream(target);
    case Found::regular_file:
        target.replaces = true;
        target.writing = Writing::new_file;
        return disk::open_old_file(target);
    case Found::nothing:
        target.writing = Writing::new_file;
        return 0;
    }
    return 0;
}

void report_write_failure(int error, bool old_file_kept)
{
    auto& console = song.console;
    console.write(messages::mml_before_name.cp932);
    console.write(console_name(song.mml_file_name));
    console.write(messages::write_failed_before_reason.cp932);
    console.write(std::strerror(error));
    console.write(messages::reason_after.cp932);
    if (old_file_kept) {
        console.write(messages::earlier_file_kept.cp932);
    }
    console.write_line("");
}

} // namespace

void create_mml_file()
{
    MmlTarget& target = song.mml_target;
    // Another run may put its file in place while this one looks: look again.
    constexpr int looks = 100;
    for (int look = 1;; ++look) {
        const int error = look_at_target();
        if (error == 0) {
            break;
        }
        if (error != EAGAIN || look == looks) {
            refuse_because(error);
        }
        disk::release(target);
        target = MmlTarget{};
    }
    if (target.writing == Writing::stream) {
        return;
    }
    if (const int error = disk::try_new_file(target); error != 0) {
        // A folder the user may not write, with a file the user may: the
        // earlier file is written over, once the whole text is there.
        if (!target.replaces || !disk::refuses_new_files(error)) {
            refuse_because(error);
        }
        target.writing = Writing::in_place;
    }
}

bool finish_mml_file()
{
    MmlTarget& target = song.mml_target;
    const std::string_view text = song.mml.text();
    int error = 0;
    bool old_file_kept = target.replaces;
    switch (target.writing) {
    case Writing::stream:
        song.console.flush(); // what the console said comes first where both share a stream
        error = disk::write_stream(target, text);
        break;
    case Writing::new_file:
        error = disk::put_new_file(target, text);
        break;
    case Writing::in_place: {
        bool touched = false;
        error = disk::write_in_place(target, text, touched);
        old_file_kept = !touched;
        break;
    }
    }
    disk::release(target);
    if (error != 0) {
        report_write_failure(error, old_file_kept);
    }
    return error == 0;
}

} // namespace qormml
