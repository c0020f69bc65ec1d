#pragma once

// Songs to check the conversion's data and MIDI files on: the example song,
// the golden songs, and generated ones, some of them damaged. Generated with
// a fixed seed, so a failure names a song that comes back.

#include "song_builder.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace qormml::corpus {

using songs::Bytes;

struct Song {
    std::string name;
    Bytes bytes;
};

inline Bytes read_song(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Random events of every kind: notes and rests of one-byte and longer
// lengths, changes (a parameter 0xFF now and then), unconverted events.
inline Bytes random_events(std::mt19937& random, std::size_t count)
{
    const auto pick = [&](int low, int high) {
        return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(low, high)(random));
    };
    const auto length = [&](Bytes& events) {
        const int kind = pick(0, 9);
        if (kind == 0) {
            events.push_back(0);
        } else if (kind == 1) {
            for (int n = pick(1, 3); n > 0; --n) {
                events.push_back(0xFF);
            }
            events.push_back(pick(0, 0xFE));
        } else {
            events.push_back(pick(1, kind < 5 ? 40 : 200));
        }
    };
    Bytes events;
    for (std::size_t i = 0; i < count; ++i) {
        const int kind = pick(0, 19);
        if (kind < 10) {
            events.push_back(pick(0, 0x61));
            length(events);
        } else if (kind < 14) {
            events.push_back(0x80);
            length(events);
        } else if (kind < 17) {
            events.push_back(pick(0x85, 0x87));
            events.push_back(pick(0, 9) == 0 ? 0xFF : pick(0, 0xFE));
        } else {
            const std::uint8_t byte = pick(0, 2) == 0 ? pick(0x62, 0x7F) : pick(0x81, 0xFE);
            events.push_back(byte == 0x85 || byte == 0x86 || byte == 0x87 ? 0x90 : byte);
            length(events);
        }
    }
    return events;
}

// A song of 1 to 7 tracks: track 0 ends in its end byte, the others may not.
// Every third one is damaged afterwards: bytes past the header overwritten,
// or the file cut.
inline Bytes random_song(std::mt19937& random)
{
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<Bytes> tracks;
    const int track_count = pick(1, 7);
    for (int t = 0; t < track_count; ++t) {
        Bytes events = random_events(random, static_cast<std::size_t>(pick(0, 80)));
        if (t == 0 || pick(0, 2) != 0) {
            events.push_back(0xFF);
        }
        tracks.push_back(songs::track(static_cast<std::uint8_t>(pick(0, 255)), static_cast<std::uint8_t>(pick(0, 255)),
                                      events));
    }
    Bytes file = songs::song_file(tracks);
    switch (pick(0, 2)) {
    case 0:
        for (int n = pick(1, 4); n > 0; --n) {
            file[static_cast<std::size_t>(pick(63, static_cast<int>(file.size()) - 1))] =
                static_cast<std::uint8_t>(pick(0, 255));
        }
        break;
    case 1: file.resize(static_cast<std::size_t>(pick(63, static_cast<int>(file.size())))); break;
    default: break;
    }
    return file;
}

inline std::vector<Song> songs_to_check(std::size_t generated = 300)
{
    const std::filesystem::path source = QORMML_SOURCE_DIR;
    std::vector<Song> all{{"example", read_song(source / "examples" / "TWINKLE.QOR")},
                          {"worked example", songs::worked_example_song(songs::worked_example_events())}};
    std::vector<std::filesystem::path> golden(std::filesystem::directory_iterator(source / "tests" / "golden"), {});
    std::sort(golden.begin(), golden.end());
    for (const auto& folder : golden) {
        all.push_back({"golden " + folder.filename().string(), read_song(folder / "song.QOR")});
    }
    std::mt19937 random(18);
    for (std::size_t i = 0; i < generated; ++i) {
        all.push_back({"generated " + std::to_string(i), random_song(random)});
    }
    return all;
}

} // namespace qormml::corpus
