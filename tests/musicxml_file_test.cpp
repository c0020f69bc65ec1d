// Sheet music, read back by pugixml and checked against the notes the
// tests read from the song's bytes by the rules of written lengths.

#include "support/in_process.hpp"
#include "support/musicxml_reading.hpp"
#include "support/song_corpus.hpp"
#include "support/written_songs.hpp"

#include "driver/song_state.hpp"
#include "notation/musicxml_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace qormml;
using notation::Note;
using songs::Bytes;

struct TextSink final : MusicXmlSink {
    std::string text;
    // Counts the calls of take, not the bytes, so a test can tell a file handed over in parts from
    // one in a single call, and no output from an empty piece.
    std::size_t pieces = 0;
    void take(std::string_view piece) noexcept override
    {
        text += piece;
        ++pieces;
    }
};

// Loads and analyses a song (a unit chosen by hand where one is given);
// false where it is refused.
bool analyse(const Bytes& file, std::int32_t forced_unit = 0)
{
    // The song lands in the shared state that musicxml writes from, and a later call replaces it.
    // With a unit of 0 the analysis picks one, which check_score then reads from song.unit.
    return harness::accepted(file, forced_unit);
}

// Writes whatever song was analysed last and joins the pieces in the order they arrive, so the
// reader gets one whole document.
std::string musicxml(MidiTracks tracks = MidiTracks::all)
{
    TextSink sink;
    write_musicxml_file(tracks, sink);
    return sink.text;
}

notation::Score score_of(const Bytes& file, std::int32_t unit = 0)
{
    // EXPECT rather than ASSERT, since an ASSERT returns without a value and so cannot stand in a
    // function that returns a score. A refused song therefore runs on, and callers ASSERT the
    // number of parts before they index them.
    EXPECT_TRUE(analyse(file, unit));
    notation::Score score = notation::read_score(musicxml());
    EXPECT_EQ(score.error, "");
    return score;
}

// An empty text means no faults, so one comparison with "" checks the whole part and a failure
// prints the faults together.
std::string faults(const notation::Part& part)
{
    std::string text;
    for (const std::string& fault : part.faults) {
        text += fault + "\n";
    }
    return text;
}

// Every part of the song analysed last against the song's bytes: the
// tracks a run converts, each a part of whole 4/4 measures, its notes those
// of the rules, then rests to the end of its last measure.
void check_score(const std::string& name, const Bytes& file)
{
    SCOPED_TRACE(name);
    const notation::Score score = notation::read_score(musicxml());
    ASSERT_EQ(score.error, "");
    const std::vector<Bytes> tracks = reading::tracks_of(file);
    // Counts parts apart from tracks, as a track without an end byte has no part. With such a
    // track at 1, track 2 is the second part, index 1.
    std::size_t part = 0;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        if (!notation::has_end_byte(tracks[t])) {
            continue;
        }
        // Stops before the index below would run past the parts.
        ASSERT_LT(part, score.parts.size()) << "track " << t;
        const notation::Part& read = score.parts[part++];
        EXPECT_EQ(read.name, "Track " + std::to_string(t));
        EXPECT_EQ(faults(read), "") << read.name;
        const notation::Written written = notation::written_notes(tracks[t], song.unit);
        EXPECT_EQ(notation::describe(read.notes), notation::describe(written.notes)) << read.name;
        // Rests fill the last measure, and no more: a measure of rest where
        // the track holds nothing.
        const long measures = std::max((written.end + notation::measure - 1) / notation::measure, 1L);
        // Lengths are in 64ths, 64 to a measure. A track that ends at 96 gives (96 + 63) / 64 = 2
        // measures, so its part ends at 128; one that ends at 0 is raised to one measure.
        EXPECT_EQ(read.end, measures * notation::measure) << read.name;
    }
    // The loop finds missing parts; this finds parts beyond those of the convertible tracks.
    EXPECT_EQ(part, score.parts.size());
}

TEST(MusicXml, EverySongsPartsHoldItsNotesAsWritten)
{
    for (const corpus::Song& named : corpus::songs_to_check()) {
        // Refused songs have no sheet music and are passed over. The songs made below are asserted
        // instead, as they must be accepted.
        if (analyse(named.bytes)) {
            check_score(named.name, named.bytes);
        }
    }
    // Songs as a person writes them, with four tracks, at every eighth.
    written::SongWriter writer(31);
    for (std::int32_t eighth = smallest_unit; eighth <= largest_unit; ++eighth) {
        for (const written::Kind& kind : written::all_kinds()) {
            const written::WrittenSong written = writer.song(kind, eighth, 3);
            // The unit is forced to the eighth the song was written with, so the analysis cannot
            // settle on another and read the same ticks as other values.
            ASSERT_TRUE(analyse(written.file, eighth));
            check_score(kind.name() + " at " + std::to_string(eighth), written.file);
        }
    }
}

TEST(MusicXml, TrackZeroAloneOrEveryTrack)
{
    const Bytes file = songs::song_file({songs::track(100, 1, {0x30, 24, 0xFF}), songs::track(100, 2, {0x30, 0x10}),
                                         songs::track(90, 200, {0x18, 48, 0xFF})});
    ASSERT_TRUE(analyse(file, 24));
    // Track 1 has no end byte: no run converts it, and it is left out.
    notation::Score all = notation::read_score(musicxml(MidiTracks::all));
    ASSERT_EQ(all.error, "");
    ASSERT_EQ(all.parts.size(), 2U);
    // The id keeps the track's own number, so leaving out track 1 gives P0 and P2, not P0 and P1.
    // The channel follows the track too, counted from 1: track 2 is on channel 3.
    EXPECT_EQ(all.parts[0].id, "P0");
    EXPECT_EQ(all.parts[1].id, "P2");
    EXPECT_EQ(all.parts[1].name, "Track 2");
    EXPECT_EQ(all.parts[1].channel, 3);
    const notation::Score first = notation::read_score(musicxml(MidiTracks::first));
    ASSERT_EQ(first.parts.size(), 1U);
    EXPECT_EQ(first.parts[0].name, "Track 0");

    TextSink sink;
    // The return value is the number of parts written, here two of three tracks. It has to be
    // taken before the reset, after which there is nothing to write.
    EXPECT_EQ(write_musicxml_file(MidiTracks::all, sink), 2U);
    harness::reset_song();
    TextSink none;
    EXPECT_EQ(write_musicxml_file(MidiTracks::all, none), 0U);
    // Without a song the sink must not be called at all, not even with an empty score.
    EXPECT_EQ(none.pieces, 0U);
}

TEST(MusicXml, LeavesTheSongStateAsItWas)
{
    const Bytes file = songs::song_file({songs::track(100, 1, {0x30, 24, 0xFF}), songs::track(100, 2, {0x18, 48, 0xFF})});
    ASSERT_TRUE(analyse(file, 24));
    // The MML is taken first from a state that no sheet music has touched.
    const std::string before = harness::convert().mml;
    // The text is dropped; what counts is what the call does to the state. This one runs after a
    // conversion and before a reset, the next one between an analysis and its conversion, and the
    // MML must come out the same.
    musicxml();
    harness::reset_song();
    ASSERT_TRUE(analyse(file, 24));
    musicxml();
    EXPECT_EQ(harness::convert().mml, before);
}

// Values and where bar lines cut them: the notes as pitch, length and ties.
struct ValueCase {
    const char* what;
    Bytes events;
    // Song ticks in an eighth: at 24, a length of 48 is a quarter; at 48 it would be an eighth.
    std::int32_t unit;
    std::vector<std::string> values; // each <note>: its key or "r", duration, ties
};

// Flattens the first part to one text a note or rest, in document order and across bar lines, so a
// case can list values and ties without the XML around them.
std::vector<std::string> values_of(const std::string& text)
{
    pugi::xml_document document;
    document.load_string(text.c_str());
    std::vector<std::string> values;
    for (const pugi::xpath_node& found : document.select_nodes("//part[1]/measure/note")) {
        const pugi::xml_node note = found.node();
        std::string value = note.child("rest") ? "r" : std::to_string(notation::key_of(note.child("pitch")));
        value += " " + std::string(note.child_value("duration"));
        // A note in the middle of a tied chain has two ties, one that ends and one that begins,
        // and reads as "60 64 stop start".
        for (const pugi::xml_node& tie : note.children("tie")) {
            value += std::string(" ") + tie.attribute("type").value();
        }
        // Present only where a sign is printed. A sharp holds to the end of its measure, so a
        // second C sharp shows none, a C after it needs a natural, and a new measure starts
        // afresh.
        if (const pugi::xml_node accidental = note.child("accidental")) {
            value += std::string(" ") + accidental.text().get();
        }
        values.push_back(value);
    }
    return values;
}

TEST(MusicXml, ValuesTiesAndRests)
{
    // Durations are in 64ths. At unit 20 a 32nd is 5 ticks, so 6 ticks become 2 and 8 ticks,
    // nearest to 7.5, become 3. That ends at 5, and the rests climb to 6, 8, 16, 32 and 64, each
    // filling up to the next even place. The "0" of 226 ticks at unit 16 is 56.5 32nds, taken as
    // 57, or 114 64ths: 64, then 48 tied to 2.
    const std::vector<ValueCase> cases{
        {"a quarter, then rests to the bar: r4 r2, aligned", {36, 48, 0xFF}, 24, {"60 16", "r 16", "r 32"}},
        {"no events at all: a bar's rest", {0xFF}, 24, {"r 64"}},
        {"a 32nd (unit 20: 6 ticks) and a dotted 32nd (8)", {36, 6, 36, 8, 0xFF}, 20,
         {"60 2", "60 3", "r 1", "r 2", "r 8", "r 16", "r 32"}},
        {"a dotted whole: tied over the bar line", {36, 0xFF, 0x2D, 0xFF}, 24, {"60 64 start", "60 32 stop", "r 32"}},
        {"a dotted quarter from the last eighth: cut at the bar", {0x80, 144, 0x80, 24, 36, 72, 0xFF}, 24,
         {"r 48", "r 8", "60 8 start", "60 16 stop", "r 16", "r 32"}},
        {"a \"0\" of 600 ticks at unit 20: 15 quarters, tied", {36, 0xFF, 0xFF, 0x5A, 0xFF}, 20,
         {"60 64 start", "60 64 stop start", "60 64 stop start", "60 48 stop", "r 16"}},
        {"a \"0\" rounded to the 32nd, a half up: 226 ticks at 16 is 56.5 32nds", {36, 0xE2, 0xFF}, 16,
         {"60 64 start", "60 48 stop start", "60 2 stop", "r 2", "r 4", "r 8"}},
        {"a \"0\" of a rest, split as written rests are", {0x80, 0xFF, 0xFF, 0x5A, 0xFF}, 20,
         {"r 64", "r 64", "r 64", "r 48", "r 16"}},
        {"sharps as the MML spells them; a natural after one; a new bar forgets",
         {37, 48, 37, 48, 36, 48, 37, 48, 37, 48, 37, 48, 0xFF}, 24,
         {"61 16 sharp", "61 16", "60 16 natural", "61 16 sharp", "61 16 sharp", "61 16", "r 32"}},
        {"a sharp tied over the bar shows none there, and the next one does",
         {0x80, 144, 0x80, 36, 37, 48, 37, 48, 0xFF}, 24,
         {"r 48", "r 12", "61 4 start sharp", "61 12 stop", "61 16 sharp", "r 4", "r 32"}},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(analyse(songs::single_track_song(c.events), c.unit));
        const std::string text = musicxml();
        EXPECT_EQ(values_of(text), c.values);
        const notation::Score score = notation::read_score(text);
        ASSERT_EQ(score.parts.size(), 1U);
        // The values say nothing of the measures they stand in, so the reader's own checks of the
        // part run on the same text.
        EXPECT_EQ(faults(score.parts[0]), "");
    }
}

// The bass clef needs more than half of the notes below key 60: one of two stays treble, two of
// three turn to bass, and no notes give treble. Notes count by number, not by time; otherwise the
// one of 300 ticks would outweigh the two eighths after it.
TEST(MusicXml, ClefByWhereMostNotesLie)
{
    struct ClefCase {
        const char* what;
        Bytes events;
        std::string clef;
    };
    // Note 36 is C4, key 60.
    const std::vector<ClefCase> cases{
        {"no notes", {0x80, 24, 0xFF}, "G2"},
        {"all at C4", {36, 24, 36, 24, 0xFF}, "G2"},
        {"a bass line of C3", {24, 24, 31, 24, 24, 24, 0xFF}, "F4"},
        {"half below: treble", {35, 24, 36, 24, 0xFF}, "G2"},
        {"two of three below", {35, 24, 70, 24, 20, 24, 0xFF}, "F4"},
        {"long notes count as one each", {20, 0xFF, 0x2D, 60, 24, 61, 24, 0xFF}, "G2"},
    };
    for (const ClefCase& c : cases) {
        SCOPED_TRACE(c.what);
        const notation::Score score = score_of(songs::single_track_song(c.events), 24);
        ASSERT_EQ(score.parts.size(), 1U);
        EXPECT_EQ(score.parts[0].clef, c.clef);
    }
    // Each part its own.
    const notation::Score two = score_of(
        songs::song_file({songs::track(100, 1, {60, 24, 0xFF}), songs::track(100, 1, {24, 24, 0xFF})}), 24);
    ASSERT_EQ(two.parts.size(), 2U);
    // Joined so that one comparison checks both clefs and their order; a clef chosen for the whole
    // score would give the same one twice.
    EXPECT_EQ(two.parts[0].clef + two.parts[1].clef, "G2F4");
}

TEST(MusicXml, TempoInTheFirstPartAsTheMmlHasIt)
{
    for (const std::int32_t unit : {13, 20, 23, 25}) {
        SCOPED_TRACE(unit);
        const notation::Score score = score_of(
            songs::song_file({songs::track(100, 1, {60, 24, 0xFF}), songs::track(100, 1, {24, 24, 0xFF})}), unit);
        ASSERT_EQ(score.parts.size(), 2U);
        // A tick is 10 ms, so a quarter of 2 * unit ticks lasts 20 * unit ms and a minute holds
        // 3000 / unit of them. The fraction is dropped: 13 gives 230, 23 gives 130.
        EXPECT_EQ(score.parts[0].tempo, 3000 / unit);
        EXPECT_EQ(score.parts[0].sound_tempo, 3000 / unit);
        EXPECT_EQ(score.parts[1].tempo, 0); // once for the score
    }
}

TEST(MusicXml, ProgramsAndDynamicsAtTheirPlaces)
{
    // Tone 3, volume 100; an eighth, tone 200 (bank 2, program 73), v0, a
    // quarter, v255, tone 127.
    const notation::Score score =
        score_of(songs::song_file({songs::track(100, 3, {60, 24, 0x86, 200, 0x87, 0, 62, 48, 0x87, 255, 0x85, 127, 0xFF}),
                                   songs::track(1, 128, {0x80, 24, 0xFF})}),
                 24);
    ASSERT_EQ(score.parts.size(), 2U);
    const notation::Part& first = score.parts[0];
    // MusicXML counts channels, banks and programs from 1, where the MIDI file counts from 0: tone
    // 3 is bank 1, program 4 here. The opening tone is found in these fields and not among the
    // sounds below.
    EXPECT_EQ(first.channel, 1);
    EXPECT_EQ(first.bank, 1);
    EXPECT_EQ(first.program, 4);
    // Velocity 50 is 55.56% of forte (90); 0; 127 is 141.11%.
    EXPECT_EQ(first.sounds, (std::vector<std::string>{"0 dynamics 55.56", "8 program 2 73", "8 dynamics 0.00",
                                                      "24 dynamics 141.11", "24 program 1 128"}));
    const notation::Part& second = score.parts[1];
    EXPECT_EQ(second.channel, 2);
    EXPECT_EQ(second.bank, 2);
    EXPECT_EQ(second.program, 1);
    EXPECT_EQ(second.sounds, (std::vector<std::string>{"0 dynamics 0.00"})); // volume 1 is velocity 0
}

TEST(MusicXml, TitledWithTheSongsName)
{
    // Folder and extension go, but a dot in front starts no extension. The tab is dropped, as a
    // control character, while & and < have to survive the XML and come back as they were.
    const struct {
        std::string file_name;
        std::string title;
    } cases[]{{"TWINKLE.QOR", "TWINKLE"}, {"songs/A&B <1>.qor", "A&B <1>"}, {"NO-DOT", "NO-DOT"},
              {".QOR", ".QOR"}, {"Tab\there.QOR", "Tabhere"}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        ASSERT_TRUE(analyse(songs::single_track_song({60, 24, 0xFF})));
        // Set after the analysis and just before writing, since the title is taken from this field
        // when the score is written.
        song.file_name = c.file_name;
        const notation::Score score = notation::read_score(musicxml());
        EXPECT_EQ(score.error, "");
        EXPECT_EQ(score.title, c.title);
    }
}

TEST(MusicXml, TheLargestSongComesInPieces)
{
    // Seven full tracks: far more than the writer's buffer, handed over
    // whole, a piece at a time.
    const Bytes file = songs::seven_full_tracks_song();
    ASSERT_TRUE(analyse(file));
    TextSink sink;
    EXPECT_EQ(write_musicxml_file(MidiTracks::all, sink), 7U);
    // More than ten calls show that the text is handed on as it grows, not held back to the end.
    // check_score then writes it again and finds that nothing was lost where the pieces join.
    EXPECT_GT(sink.pieces, 10U);
    check_score("seven full tracks", file);
}

} // namespace
