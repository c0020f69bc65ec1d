#include "song/song_file.hpp"

#include "driver/refuse.hpp"
#include "driver/messages.hpp"
#include "driver/song_state.hpp"
#include "song/event_stream.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace qormml {

namespace {

constexpr char old_type_letter = 'b';
constexpr char ascii_form_letter = 'a';

void check_signature(std::span<const std::uint8_t> file)
{
    // A file too short to hold the signature is no Qor file either.
    if (!has_qor_signature(file)) {
        refuse(messages::not_a_qor_file);
    }
    if (file[1] == old_type_letter) {
        refuse(messages::old_type_file);
    }
    if (file[1] == ascii_form_letter) {
        refuse(messages::ascii_form_file);
    }
}

void read_header(std::span<const std::uint8_t> file)
{
    if (file.size() < leading_blocks_offset) {
        refuse(messages::header_cut_short);
    }
    for (std::size_t i = 0; i < header_word_count; ++i) {
        const std::size_t at = header_offset + 2 * i;
        song.header.words[i] = static_cast<std::uint16_t>(file[at] | (file[at + 1] << 8));
    }
}

// Checks the track table against the slots and the file, then copies each
// track to the start of its slot.
void read_tracks(std::span<const std::uint8_t> file)
{
    const std::size_t tracks = loaded_track_count();
    if (tracks > track_slot_count) {
        refuse(messages::too_many_tracks);
    }
    // At most 63 + 8 * 65535 + 7 * 6800 bytes: no overflow in a size_t.
    std::size_t first_track = leading_blocks_offset;
    for (std::size_t block = 0; block < leading_block_count; ++block) {
        first_track += song.header.words[first_block_length_word + block];
    }
    std::size_t end = first_track;
    for (std::size_t track = 0; track < tracks; ++track) {
        if (loaded_track_length(track) > track_slot_size) {
            refuse(messages::track_too_long);
        }
        end += loaded_track_length(track);
    }
    if (end > file.size()) {
        refuse(messages::tracks_cut_short);
    }

    std::size_t start = first_track;
    for (std::size_t track = 0; track < tracks; ++track) {
        const auto bytes = file.subspan(start, loaded_track_length(track));
        std::copy(bytes.begin(), bytes.end(), song.slots[track].begin());
        start += bytes.size();
    }
}

// Readies the passes for the track in slot 0, `length` bytes long. They read
// the slot whole, so past the track it must hold zeros, whatever a song or
// track there before left; and they end at its end byte, or past its last
// byte where it has none (false).
bool ready_passes(std::size_t length) noexcept
{
    song.track_length = length;
    std::fill(song.slots[0].begin() + static_cast<std::ptrdiff_t>(length), song.slots[0].end(), std::uint8_t{0});
    return song.cursor.find_end(length);
}

} // namespace

std::size_t loaded_track_count() noexcept
{
    const auto& words = song.header.words;
    return static_cast<std::uint16_t>(words[track_count_word_a] + words[track_count_word_b]);
}

std::size_t loaded_track_length(std::size_t track) noexcept
{
    return song.header.words[first_track_length_word + track];
}

void load_song_bytes(std::span<const std::uint8_t> file)
{
    check_signature(file);
    read_header(file);
    read_tracks(file);
    // Both passes over track 0 walk to its end byte; a track without one
    // would leave them nowhere to stop.
    if (!ready_passes(loaded_track_count() > 0 ? loaded_track_length(0) : 0)) {
        refuse(messages::no_end_byte);
    }
}

bool bring_track(std::size_t track) noexcept
{
    if (track >= loaded_track_count() || track >= track_slot_count || loaded_track_length(track) > track_slot_size) {
        return false; // no track the loader loaded: nothing moves
    }
    if (song.track_in_passes != 0) {
        std::swap(song.slots[0], song.slots[song.track_in_passes]);
        song.track_in_passes = 0;
    }
    if (track != 0) {
        std::swap(song.slots[0], song.slots[track]);
        song.track_in_passes = track;
    }
    return ready_passes(loaded_track_length(track));
}

void complete_song_name()
{
    if (song.file_name.find('.') == std::string::npos) {
        song.file_name += ".QOR";
    }
}

} // namespace qormml
