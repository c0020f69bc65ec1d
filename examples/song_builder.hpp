#pragma once

// Builds Qor song files from a few event bytes: the example song and the
// tests' songs are all made this way.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace qormml::songs {

using Bytes = std::vector<std::uint8_t>;

// A track: the 10-byte track header (volume, tone, 8 unused bytes) and the
// events as given; the events should end with the end byte 0xFF.
inline Bytes track(std::uint8_t volume, std::uint8_t tone, const Bytes& events)
{
    Bytes bytes(10 + events.size());
    bytes[0] = volume;
    bytes[1] = tone;
    std::copy(events.begin(), events.end(), bytes.begin() + 10);
    return bytes;
}

struct Layout {
    char format = 'c';                        // the middle signature byte
    std::array<std::uint16_t, 8> blocks{};    // lengths of the leading blocks
    // Header words set after the rest, as (index, value): to declare other
    // track counts or lengths than the tracks given.
    std::vector<std::pair<std::size_t, std::uint16_t>> words;
};

// A whole song file holding `tracks` in order.
inline Bytes song_file(const std::vector<Bytes>& tracks, const Layout& layout = {})
{
    std::array<std::uint16_t, 30> words{};
    words[0] = static_cast<std::uint16_t>(tracks.size());
    for (std::size_t i = 0; i < tracks.size() && 4 + i < words.size(); ++i) {
        words[4 + i] = static_cast<std::uint16_t>(tracks[i].size());
    }
    for (std::size_t i = 0; i < layout.blocks.size(); ++i) {
        words[19 + i] = layout.blocks[i];
    }
    for (const auto& [index, value] : layout.words) {
        words.at(index) = value;
    }

    Bytes file{'Q', static_cast<std::uint8_t>(layout.format), 'r'};
    for (const std::uint16_t word : words) {
        file.push_back(static_cast<std::uint8_t>(word & 0xFF));
        file.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    for (const std::uint16_t block : layout.blocks) {
        file.insert(file.end(), block, std::uint8_t{0xEE}); // skipped unread
    }
    for (const Bytes& bytes : tracks) {
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return file;
}

// A song whose track 0 holds these events (volume 100, tone 1).
inline Bytes single_track_song(const Bytes& events)
{
    return song_file({track(100, 1, events)});
}

// The largest song the format allows: seven tracks of 6800 bytes, track 0
// full of notes and rests (47,663 bytes in all).
inline Bytes largest_song()
{
    Bytes events{0x3C, 0xFF, 0x00}; // one 3-byte event makes the sizes meet
    while (events.size() + 4 <= 6787) {
        events.insert(events.end(), {0x3C, 0x18, 0x80, 0x04});
    }
    events.insert(events.end(), {0x3E, 0x18, 0xFF});
    return song_file(std::vector<Bytes>(7, track(100, 1, events)));
}

} // namespace qormml::songs
