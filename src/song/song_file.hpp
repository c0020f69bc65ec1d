#pragma once

// The song files that the Qor music editor saves.
//
// All words are unsigned 16-bit little-endian; offsets count from the start
// of the file.
//
//   offset      size    field
//   0           1       "Q"
//   1           1       format letter: "a" (ASCII form) and "b" (old type)
//                       are refused, anything else is accepted
//   2           1       "r"
//   3           60      SongHeader, words w[0] to w[29]:
//                         w[0] + w[1]         number of tracks N (mod 65536)
//                         w[4] .. w[4+N-1]    length in bytes of track 0 .. N-1
//                         w[19] .. w[26]      lengths of the eight leading blocks
//                       the other words are not used
//   63          S       the eight leading blocks, skipped: S = w[19] + .. + w[26]
//   63 + S      w[4]    track 0, then track 1 directly after it, and so on
//
// A track is a 10-byte track header (volume, tone, 8 unused bytes) and an
// event stream ending in 0xFF; see event_stream.hpp. The converter keeps up
// to 7 tracks of up to 6800 bytes each in fixed slots and uses track 0 only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qormml {

inline constexpr std::size_t signature_size = 3;
inline constexpr std::size_t header_word_count = 30;
inline constexpr std::size_t header_size = 2 * header_word_count;
inline constexpr std::size_t header_offset = signature_size;
inline constexpr std::size_t leading_blocks_offset = header_offset + header_size; // 63
inline constexpr std::size_t track_count_word_a = 0;
inline constexpr std::size_t track_count_word_b = 1;
inline constexpr std::size_t first_track_length_word = 4;
inline constexpr std::size_t first_block_length_word = 19;
inline constexpr std::size_t leading_block_count = 8;

inline constexpr std::size_t track_slot_count = 7;
inline constexpr std::size_t track_slot_size = 6800;

// The most of a song file that the loader can ever reach: signature, header,
// eight leading blocks of the largest size and seven full tracks (571,943
// bytes). Bytes past this are never read.
inline constexpr std::size_t reachable_file_size =
    leading_blocks_offset + leading_block_count * 0xFFFF + track_slot_count * track_slot_size;

// True when the bytes begin with the Qor signature: "Q", any byte, "r". The
// loader refuses a file without it, and no file with it is ever replaced.
constexpr bool has_qor_signature(std::span<const std::uint8_t> bytes) noexcept
{
    return bytes.size() >= signature_size && bytes[0] == 'Q' && bytes[2] == 'r';
}

struct SongHeader {
    std::array<std::uint16_t, header_word_count> words{};
};

using TrackSlot = std::array<std::uint8_t, track_slot_size>;

// The number of tracks the header declares, and the length of track
// `track`, as the loader read them; once a song is loaded, at most 7 tracks
// of at most 6800 bytes, each at the start of its slot.
std::size_t loaded_track_count() noexcept;
std::size_t loaded_track_length(std::size_t track) noexcept;

// Brings loaded track `track` to slot 0, where the passes read, by
// exchanging the two slots (track 0 waits in the other meanwhile), and sets
// the track length and the cursor's end for it; bring_track(0) puts the
// song back as loaded. Returns whether the track's events end in an end byte
// within its length; where they do not, the passes read them to its length.
// A track the song does not have is not brought: false, and nothing moves.
bool bring_track(std::size_t track) noexcept;

// Appends ".QOR" to the song file name where it has no "." at all.
void complete_song_name();

// Loads a song from the bytes of its file, with all the checks and messages
// of load_song() (driver/stages.hpp).
void load_song_bytes(std::span<const std::uint8_t> file);

} // namespace qormml
