// Writes the sheet music of the songs the tests check, for a notation
// program to read back (musescore_round_trip.py): the example, the golden
// songs, the generated ones and songs as a person writes them, each that
// the converter accepts as NAME.musicxml, every track, and beside it
// NAME.notes, what it should play by the rules, read from the song's bytes:
//
//   part Track 2          each part in order, then its notes:
//   KEY ONSET             the key, and the onset in MIDI ticks (480 a quarter)
//
//   musicxml_corpus FOLDER

#include "support/in_process.hpp"
#include "support/musicxml_reading.hpp"
#include "support/song_corpus.hpp"
#include "support/written_songs.hpp"

#include "driver/song_state.hpp"
#include "notation/musicxml_file.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace qormml;

struct FileSink final : MusicXmlSink {
    std::ofstream* out;
    void take(std::string_view text) noexcept override { out->write(text.data(), static_cast<std::streamsize>(text.size())); }
};

enum class Outcome { refused, written, failed };

Outcome write_song(const std::filesystem::path& folder, const std::string& name, const songs::Bytes& file,
                   std::int32_t unit)
{
    if (!harness::accepted(file, unit)) {
        return Outcome::refused; // no sheet music
    }
    song.file_name = name + ".QOR";
    std::ofstream xml(folder / (name + ".musicxml"), std::ios::binary);
    FileSink sink;
    sink.out = &xml;
    write_musicxml_file(MidiTracks::all, sink);
    std::ofstream notes(folder / (name + ".notes"), std::ios::binary);
    const std::vector<songs::Bytes> tracks = reading::tracks_of(file);
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        if (notation::has_end_byte(tracks[t])) {
            notes << "part Track " << t << "\n";
            for (const notation::Note& note : notation::written_notes(tracks[t], song.unit).notes) {
                notes << note.key << " " << note.onset * 30 << "\n";
            }
        }
    }
    return xml && notes ? Outcome::written : Outcome::failed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: musicxml_corpus FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::size_t written = 0;
    std::size_t failed = 0;
    const auto add = [&](std::string name, const songs::Bytes& file, std::int32_t unit) {
        for (char& c : name) {
            c = c == ' ' || c == ',' ? '_' : c;
        }
        const Outcome outcome = write_song(folder, name, file, unit);
        written += outcome == Outcome::written ? 1 : 0;
        failed += outcome == Outcome::failed ? 1 : 0;
    };
    for (const corpus::Song& named : corpus::songs_to_check()) {
        add(named.name, named.bytes, 0);
    }
    written::SongWriter writer(31);
    for (std::int32_t eighth = smallest_unit; eighth <= largest_unit; ++eighth) {
        for (const written::Kind& kind : written::all_kinds()) {
            add("written " + std::to_string(eighth) + " " + kind.name(), writer.song(kind, eighth, 3).file, eighth);
        }
    }
    std::printf("%zu songs written\n", written);
    return failed == 0 ? 0 : 1;
}
