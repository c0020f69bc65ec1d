// Writes the fuzzing seed corpus: valid songs of every shape the tests know,
// and one file for each way a song is refused.
//   make_seeds FOLDER

#include "song_builder.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using qormml::songs::Bytes;
using qormml::songs::Layout;
using qormml::songs::single_track_song;
using qormml::songs::song_file;
using qormml::songs::track;

using Seed = qormml::songs::NamedSong;

Bytes with_format(char format)
{
    Layout layout;
    layout.format = format;
    return song_file({track(1, 1, {0xFF})}, layout);
}

Bytes declaring(std::vector<std::pair<std::size_t, std::uint16_t>> words, std::vector<Bytes> tracks)
{
    Layout layout;
    layout.words = std::move(words);
    return song_file(tracks, layout);
}

Bytes cut(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

std::vector<Seed> seeds()
{
    const Bytes worked = qormml::songs::worked_example_events();
    Layout blocks;
    blocks.blocks = {16, 0, 4, 0, 0, 0, 0, 8};
    std::vector<Seed> seeds{
        {"worked-example", qormml::songs::worked_example_song(worked)},
        {"leading-blocks", song_file({track(100, 3, worked), track(1, 2, {0xFF})}, blocks)},
        {"three-tracks", declaring({{0, 1}, {1, 2}}, {track(1, 1, worked), track(2, 2, {0xFF}), track(3, 3, {0xFF})})},
        {"end-byte-first", single_track_song({0xFF})},
        {"every-event-kind", single_track_song({0x00, 0x18, 0x61, 0x18, 0x62, 0x18, 0x7F, 0x18, 0x80, 0x18, 0x81,
                                                0x18, 0x84, 0x18, 0x85, 0x00, 0x86, 0xFF, 0x87, 0x7F, 0x88, 0x18,
                                                0xFE, 0xFF, 0x18, 0xFF})},
        {"long-lengths", single_track_song({0x3C, 0xFF, 0xFF, 0xFF, 0xEB, 0x3C, 0xFF, 0xFF, 0xFF, 0xEC, 0xFF})},
        {"zero-ticks", single_track_song({0x3C, 0x00, 0x80, 0x00, 0x80, 0x00, 0xFF})},
        {"out-of-step-early", single_track_song({0x87, 0xFF, 0x3C, 0x18, 0x3C, 0xFF, 0x05, 0xFF})},
        {"out-of-step-past-end", single_track_song({0x3C, 0x18, 0x87, 0xFF, 0xFF, 0x3C, 0x30, 0x80, 0x30, 0xFF})},
        {"empty", {}},
        {"not-qor", Bytes{'M', 'T', 'h', 'd'}},
        {"old-type", with_format('b')},
        {"ascii-form", with_format('a')},
        {"header-cut", cut(single_track_song({0xFF}), 40)},
        {"too-many-tracks", declaring({{0, 4}, {1, 4}}, {track(1, 1, {0xFF})})},
        {"track-too-long", declaring({{4, 6801}}, {track(1, 1, {0xFF})})},
        {"track-cut", cut(single_track_song({0x3C, 0x18, 0xFF}), 70)},
        {"blocks-past-end", declaring({{26, 0xFFFF}}, {track(1, 1, {0xFF})})},
        {"no-tracks", song_file({})},
        {"no-end-byte", single_track_song({0x3C, 0x18, 0x87, 0xFF})},
    };
    for (auto& [name, bytes] : qormml::songs::full_size_songs()) {
        seeds.push_back({name, std::move(bytes)});
    }
    return seeds;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_seeds FOLDER\n", stderr);
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    for (const Seed& seed : seeds()) {
        const std::string name = std::string(argv[1]) + "/" + seed.name + ".qor";
        std::FILE* out = std::fopen(name.c_str(), "wb");
        // fwrite is given no null pointer, not even for the empty seed.
        const bool written = out != nullptr && (seed.bytes.empty() || std::fwrite(seed.bytes.data(), 1, seed.bytes.size(),
                                                                                  out) == seed.bytes.size());
        if (!written || std::fclose(out) != 0) {
            std::perror(name.c_str());
            return 1;
        }
    }
    return 0;
}
