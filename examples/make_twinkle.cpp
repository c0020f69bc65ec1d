// Writes TWINKLE.QOR, the bundled example song: "Twinkle, Twinkle, Little
// Star" (a traditional tune, in the public domain) as a Qor song file.
//
//   make_twinkle TWINKLE.QOR

#include "song_builder.hpp"

#include <cstdio>
#include <cstdint>
#include <initializer_list>

namespace {

using qormml::songs::Bytes;

// Note numbers of octave 5 (octave = number / 12 + 1).
constexpr std::uint8_t C = 48, D = 50, E = 52, F = 53, G = 55, A = 57;

// The editor stores a played note as its sounding length and a short rest.
void quarter(Bytes& events, std::uint8_t note)
{
    events.insert(events.end(), {note, 44, 0x80, 4});
}

void half(Bytes& events, std::uint8_t note)
{
    events.insert(events.end(), {note, 88, 0x80, 8});
}

// Six quarters and a half: the shape of every phrase of the tune.
void phrase(Bytes& events, std::initializer_list<std::uint8_t> quarters, std::uint8_t last)
{
    for (const std::uint8_t note : quarters) {
        quarter(events, note);
    }
    half(events, last);
}

Bytes melody()
{
    Bytes events;
    phrase(events, {C, C, G, G, A, A}, G);
    phrase(events, {F, F, E, E, D, D}, C);
    events.insert(events.end(), {0x86, 5}); // a softer tone for the middle part
    phrase(events, {G, G, F, F, E, E}, D);
    phrase(events, {G, G, F, F, E, E}, D);
    events.insert(events.end(), {0x86, 1, 0x87, 110}); // back, and a little louder
    phrase(events, {C, C, G, G, A, A}, G);
    phrase(events, {F, F, E, E, D, D}, C);
    events.insert(events.end(), {0x80, 96, 0xFF});
    return events;
}

// A plain bass under it: the converter loads it and uses track 0 only.
Bytes bass()
{
    Bytes events;
    for (int bar = 0; bar < 12; ++bar) {
        events.insert(events.end(), {36, 0xBC, 0x80, 4});
    }
    events.push_back(0xFF);
    return events;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_twinkle FILE\n", stderr);
        return 2;
    }
    qormml::songs::Layout layout;
    layout.blocks = {16, 0, 4, 0, 0, 0, 0, 8}; // the editor's own data, skipped
    const Bytes file = qormml::songs::song_file(
        {qormml::songs::track(100, 1, melody()), qormml::songs::track(90, 33, bass())}, layout);

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
