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

// The worked example of the tempo analysis (volume 90, notes with rests,
// a tone change), ending in the end byte.
inline Bytes tempo_example_events()
{
    return {0x87, 0x5A, 0x3C, 0x14, 0x80, 0x04, 0x3E, 0x18, 0x40, 0x30, 0x80, 0x30, 0x41,
            0x0C, 0x43, 0x24, 0x86, 0x05, 0x48, 0x60, 0x80, 0x18, 0x30, 0x18, 0xFF};
}

// The worked example of the MML writer: the same events, then a rest too
// long to join its note, whole notes that fill the first line, and a note
// with a two-byte length.
inline Bytes worked_example_events()
{
    Bytes events = tempo_example_events();
    events.pop_back();
    events.insert(events.end(), {0x80, 0x30, 0x3C, 0xB8, 0x3C, 0xB8, 0x3C, 0xB8, 0x3C, 0xB8, 0x3C, 0xB8, 0x45,
                                 0xFF, 0x41, 0xFF});
    return events;
}

// Either worked example as a song: track 0 with volume 100 and tone 3.
inline Bytes worked_example_song(const Bytes& events)
{
    return song_file({track(100, 3, events)});
}

inline constexpr std::size_t full_track_size = 6800;

// The largest song the format allows: seven tracks of 6800 bytes, track 0
// full of notes and rests (47,663 bytes in all).
inline Bytes seven_full_tracks_song()
{
    Bytes events{0x3C, 0xFF, 0x00}; // one 3-byte event makes the sizes meet
    while (events.size() + 4 <= 6787) {
        events.insert(events.end(), {0x3C, 0x18, 0x80, 0x04});
    }
    events.insert(events.end(), {0x3E, 0x18, 0xFF});
    return song_file(std::vector<Bytes>(7, track(100, 1, events)));
}

// A song of the same size whose track 0 holds the events that `next` adds,
// one group a call (of at most 32 bytes), until the track is full. The bytes
// left over become one unconverted event, and then the end byte.
template <class Next>
Bytes full_size_song(Next next)
{
    constexpr std::size_t event_room = full_track_size - 10 - 1; // less the header and the end byte
    constexpr std::size_t largest_group = 32;
    Bytes events;
    for (std::size_t i = 0; events.size() + largest_group + 2 <= event_room; ++i) {
        next(events, i);
    }
    const std::size_t left = event_room - events.size();
    events.push_back(0x90);
    events.insert(events.end(), left - 2, std::uint8_t{0xFF});
    events.push_back(0x00);
    events.push_back(0xFF);
    return song_file(std::vector<Bytes>(7, track(100, 1, events)));
}

struct NamedSong {
    const char* name;
    Bytes bytes;
};

// Songs of the largest size, each with another mix of events in track 0:
// what the benchmarks measure.
inline std::vector<NamedSong> full_size_songs()
{
    const auto byte = [](std::size_t value) { return static_cast<std::uint8_t>(value); };
    return {
        {"seven-full-tracks", seven_full_tracks_song()},
        // Notes of every pitch and of every length from 1 to 96 ticks.
        {"full-short-notes",
         full_size_song([&](Bytes& events, std::size_t i) {
             events.insert(events.end(), {byte(i * 7 % 98), byte(i % 96 + 1)});
         })},
        // Notes of many different lengths, each third one with a rest.
        {"full-mixed-lengths",
         full_size_song([&](Bytes& events, std::size_t i) {
             events.insert(events.end(), {byte(0x30 + i % 24), byte(i * 37 % 254 + 1)});
             if (i % 3 == 0) {
                 events.insert(events.end(), {0x80, byte(i % 50)});
             }
         })},
        // Long notes and rests: runs of 0xFF length bytes.
        {"full-long-lengths",
         full_size_song([&](Bytes& events, std::size_t i) {
             events.push_back(i % 4 == 3 ? std::uint8_t{0x80} : byte(0x3C + i % 12));
             events.insert(events.end(), 4 + i % 20, std::uint8_t{0xFF});
             events.push_back(byte(i % 255));
         })},
        // Tone and volume changes between short notes.
        {"full-changes",
         full_size_song([&](Bytes& events, std::size_t i) {
             events.insert(events.end(),
                           {0x87, byte(i % 255), byte(0x85 + i % 2), byte(i * 3 % 255), byte(0x3C + i % 5), 0x18});
         })},
    };
}

} // namespace qormml::songs
