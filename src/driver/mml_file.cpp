#include "driver/mml_file.hpp"

#include "driver/disk/in_place.hpp"
#include "driver/messages.hpp"
#include "driver/names.hpp"
#include "driver/refuse.hpp"
#include "driver/song_state.hpp"
#include "driver/stages.hpp"
#include "song/song_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>

namespace qormml {

namespace {

// The run's MML file.
MmlFile mml_file;

// No song is ever written over: a file is one where it begins like one.
constexpr ProtectedFiles songs{signature_size, has_qor_signature};
static_assert(signature_size <= ProtectedFiles::most_start_size);

void report_write_failure(int error, bool earlier_file_kept)
{
    auto& console = song.console;
    console.write(messages::mml_before_name.cp932);
    console.write(console_name(song.mml_file_name));
    console.write(messages::write_failed_before_reason.cp932);
    console.write(std::strerror(error));
    console.write(messages::reason_after.cp932);
    if (earlier_file_kept) {
        console.write(messages::earlier_file_kept.cp932);
    }
    console.write_line("");
}

} // namespace

int MmlFile::look_at_target(const std::string& mml_name, const std::string& song_file_name, Refusal& refusal)
{
    if (const int error = look_up(mml_name, songs, target_); error != 0) {
        return error;
    }
    if (is_the_file_named(target_, song_file_name)) {
        refusal = Refusal::is_the_song_file;
        return 0;
    }
    // Whether the target begins like a song; a file that cannot be read
    // cannot be told from one, and is not written either: the system's
    // reason.
    if (target_.is_regular) {
        std::array<std::uint8_t, signature_size> start{};
        std::size_t read = 0;
        if (const int error = read_start(target_, start.data(), start.size(), read); error != 0) {
            return error;
        }
        if (has_qor_signature(std::span(start.data(), read))) {
            refusal = Refusal::begins_like_a_song;
            return 0;
        }
    }
    switch (target_.found) {
    case Found::folder:
        return EISDIR;
    case Found::own_descriptor:
    case Found::device:
        writing_ = Writing::as_is;
        return open_as_is(target_);
    case Found::file:
        writing_ = Writing::new_file;
        return open_old_file(target_);
    case Found::nothing:
        writing_ = Writing::new_file;
        return 0;
    }
    return 0;
}

MmlFile::Refusal MmlFile::prepare(const std::string& mml_name, const std::string& song_file_name, int& error)
{
    // Another run may put its file in place while this one looks: look
    // again, a little later each time (1 ms more a look, at most 20 ms), so
    // that many runs at once on a slow medium (a FUSE file system that
    // reaches files by their paths) let one another finish rather than
    // meet each other's renames a hundred times running; some 1.8 s in all.
    constexpr int looks = 100;
    constexpr int longest_pause_ms = 20;
    for (int look = 1;; ++look) {
        Refusal refusal = Refusal::none;
        error = look_at_target(mml_name, song_file_name, refusal);
        if (refusal != Refusal::none) {
            return refusal;
        }
        if (error == 0) {
            break;
        }
        if (error != EAGAIN || look == looks) {
            return Refusal::system;
        }
        target_ = Target{};
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(look, longest_pause_ms)));
    }
    if (writing_ == Writing::as_is) {
        return Refusal::none;
    }
    error = new_file_.make(target_);
    if (error != 0) {
        // A folder the user may not write, with a file the user may: the
        // earlier file is written over, once the whole text is there.
        if (!has_old_file(target_) || !refuses_new_files(error)) {
            return Refusal::system;
        }
        writing_ = Writing::in_place;
        error = 0;
        return Refusal::none;
    }
    // A new file replaces the earlier one, which is let go of at once: a
    // FUSE file system hides a file open while another replaces it.
    let_go_of_old_file(target_);
    return Refusal::none;
}

int MmlFile::put_in_place(std::string_view text, bool& earlier_file_kept)
{
    int error = 0;
    bool touched = false;
    switch (writing_) {
    case Writing::as_is:
        error = write_all_at(target_.as_is, text, where_it_writes);
        if (error == 0) {
            error = target_.as_is.close();
        }
        break;
    case Writing::new_file:
        error = new_file_.write(text);
        if (error == 0) {
            error = new_file_.take_attributes(target_);
        }
        if (error == 0) {
            error = new_file_.commit(target_);
        }
        break;
    case Writing::in_place:
        error = write_in_place(target_, text, touched);
        break;
    }
    earlier_file_kept = error != 0 && !touched && old_file_as_it_was(target_);
    return error;
}

void create_mml_file()
{
    int error = 0;
    switch (mml_file.prepare(song.mml_file_name, song.file_name, error)) {
    case MmlFile::Refusal::none:
        return;
    case MmlFile::Refusal::is_the_song_file:
        refuse(messages::mml_is_song_file);
    case MmlFile::Refusal::begins_like_a_song:
        refuse(messages::mml_name_is_a_song);
    case MmlFile::Refusal::system:
        refuse_mml_file(std::strerror(error));
    }
}

bool finish_mml_file()
{
    if (mml_file.writing() == Writing::as_is) {
        song.console.flush(); // what the console said comes first where both go to one file
    }
    bool earlier_file_kept = false;
    const int error = mml_file.put_in_place(song.mml.text(), earlier_file_kept);
    if (error != 0) {
        report_write_failure(error, earlier_file_kept);
    }
    return error == 0;
}

} // namespace qormml
