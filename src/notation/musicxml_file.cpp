#include "notation/musicxml_file.hpp"

#include "analysis/analyse_song.hpp"
#include "driver/song_state.hpp"
#include "driver/text_stream.hpp"
#include "mml/body_writer.hpp"
#include "mml/mml_writer.hpp"
#include "song/track_cursor.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace qormml {

namespace {

// A sixty-fourth a division: the shortest piece a bar line can cut from a
// "32.", and every value whole.
constexpr std::int64_t divisions = 16;
constexpr std::int64_t measure_length = 4 * divisions; // 4/4
constexpr std::int64_t thirty_second = divisions / 8;
constexpr std::uint8_t middle_c = 60 - key_of_note_zero; // the note number of C4

// The notated values, the longest first, in sixty-fourths.
struct NoteValue {
    std::int64_t length;
    std::string_view type; // its <type>, and a <dot/> where dotted
};
constexpr auto note_values = std::to_array<NoteValue>({
    {64, "whole</type>"},
    {48, "half</type><dot/>"},
    {32, "half</type>"},
    {24, "quarter</type><dot/>"},
    {16, "quarter</type>"},
    {12, "eighth</type><dot/>"},
    {8, "eighth</type>"},
    {6, "16th</type><dot/>"},
    {4, "16th</type>"},
    {3, "32nd</type><dot/>"},
    {2, "32nd</type>"},
    {1, "64th</type>"},
});
static_assert(note_values.front().length == measure_length && note_values.back().length == 1);

// The longest value that `length` sixty-fourths hold.
constexpr const NoteValue& longest_value_in(std::int64_t length) noexcept
{
    for (const NoteValue& value : note_values) {
        if (value.length <= length) {
            return value;
        }
    }
    return note_values.back();
}

// The longest undotted value from `position` in the bar that `length`
// holds and the beat grid allows: how rests fill a bar ("r4 r2" after a
// quarter, not a dotted half).
constexpr const NoteValue& aligned_value(std::int64_t position, std::int64_t length) noexcept
{
    for (const NoteValue& value : note_values) {
        const bool plain = (value.length & (value.length - 1)) == 0;
        if (plain && value.length <= length && position % value.length == 0) {
            return value;
        }
    }
    return note_values.back();
}

// The index of a value in note_values.
std::size_t index_of(const NoteValue& value) noexcept
{
    return static_cast<std::size_t>(&value - note_values.data());
}

// What ties a note's piece: the one before it (bit 0), the one after (bit 1).
constexpr auto tie_texts = std::to_array<std::string_view>(
    {"", "<tie type=\"stop\"/>", "<tie type=\"start\"/>", "<tie type=\"stop\"/><tie type=\"start\"/>"});
constexpr auto note_ends = std::to_array<std::string_view>({
    "</note>",
    "<notations><tied type=\"stop\"/></notations></note>",
    "<notations><tied type=\"start\"/></notations></note>",
    "<notations><tied type=\"stop\"/><tied type=\"start\"/></notations></note>",
});

// A text made at the first document, in memory that is zero until then:
// the page carries none of it.
template <std::size_t Capacity>
class MadeText {
public:
    void append(std::string_view text) noexcept
    {
        const std::size_t size = std::min(text.size(), Capacity - size_);
        std::copy_n(text.begin(), size, bytes_.begin() + static_cast<std::ptrdiff_t>(size_));
        size_ += size;
    }
    std::string_view view() const noexcept { return {bytes_.data(), size_}; }

private:
    std::array<char, Capacity> bytes_;
    std::size_t size_ = 0;
};

// A note's piece is three ready texts and its end: most of the document,
// so that making it is a few copies a note.
struct NoteTexts {
    // "<note><pitch>...</pitch>", spelled as the MML names the pitch ("c#"
    // is C sharp), in the MML's octave, so that o4c is C4.
    std::array<MadeText<80>, highest_note + 1> pitches;
    // "<duration>...</duration>", the ties, "<type>...": by value and ties.
    std::array<std::array<MadeText<96>, tie_texts.size()>, note_values.size()> values;
    bool made = false;
};
NoteTexts note_texts;

bool is_sharp(std::uint8_t number) noexcept
{
    return note_names[number % note_names.size()].size() > 1;
}

void make_note_texts() noexcept
{
    NoteTexts& texts = note_texts;
    if (texts.made) {
        return;
    }
    for (std::size_t number = 0; number < texts.pitches.size(); ++number) {
        const auto note = static_cast<std::uint8_t>(number);
        const char letter = static_cast<char>(note_names[number % note_names.size()][0] - 'a' + 'A');
        const char octave = static_cast<char>('0' + octave_of(note));
        MadeText<80>& pitch = texts.pitches[number];
        pitch.append("<note><pitch><step>");
        pitch.append({&letter, 1});
        pitch.append(is_sharp(note) ? "</step><alter>1</alter><octave>" : "</step><octave>");
        pitch.append({&octave, 1});
        pitch.append("</octave></pitch>");
    }
    for (const NoteValue& value : note_values) {
        for (std::size_t ties = 0; ties < tie_texts.size(); ++ties) {
            MadeText<96>& text = texts.values[index_of(value)][ties];
            text.append("<duration>");
            text.append(NumberText(static_cast<std::int32_t>(value.length)).view());
            text.append("</duration>");
            text.append(tie_texts[ties]);
            text.append("<type>");
            text.append(value.type);
        }
    }
    texts.made = true;
}

// The document a piece at a time, into a small buffer handed to the sink
// whenever it is full.
class XmlText {
public:
    explicit XmlText(MusicXmlSink& sink) noexcept : sink_(sink) {}

    // Out of line, as called at many places; the notes' own is inline.
    [[gnu::noinline]] void put(std::string_view text) noexcept { put_inline(text); }
    [[gnu::always_inline]] void put_inline(std::string_view text) noexcept
    {
        if (text.size() > buffer_.size() - size_) [[unlikely]] {
            flush();
            if (text.size() > buffer_.size()) {
                sink_.take(text);
                return;
            }
        }
        std::copy(text.begin(), text.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(size_));
        size_ += text.size();
    }
    void put(char c) noexcept { put(std::string_view(&c, 1)); }
    // A text with each '#' in it one of the numbers, in turn.
    [[gnu::noinline]] void put(std::string_view pattern, std::initializer_list<std::int32_t> numbers) noexcept
    {
        const std::int32_t* next = numbers.begin();
        for (std::size_t hash = pattern.find('#'); hash != std::string_view::npos && next != numbers.end();
             hash = pattern.find('#')) {
            put({pattern.data(), hash});
            put(NumberText(*next++).view());
            pattern.remove_prefix(hash + 1);
        }
        put(pattern);
    }
    void flush() noexcept
    {
        if (size_ > 0) {
            sink_.take({buffer_.data(), size_});
        }
        size_ = 0;
    }

private:
    MusicXmlSink& sink_;
    std::array<char, 8192> buffer_;
    std::size_t size_ = 0;
};

// A tone as a MIDI bank and program, both counted from 1 in MusicXML, of
// the part's one instrument ("P0-I1" of part "P0"); in the part list on
// the track's channel, as the MIDI file's.
void midi_instrument(XmlText& out, std::int32_t track, std::uint8_t tone, bool with_channel) noexcept
{
    const std::int32_t bank = tone / programs_per_bank + 1;
    const std::int32_t program = tone % programs_per_bank + 1;
    if (with_channel) {
        out.put("<midi-instrument id=\"P#-I1\"><midi-channel>#</midi-channel><midi-bank>#</midi-bank>"
                "<midi-program>#</midi-program></midi-instrument>",
                {track, track + 1, bank, program});
    } else {
        out.put("<sound><midi-instrument id=\"P#-I1\"><midi-bank>#</midi-bank><midi-program>#</midi-program>"
                "</midi-instrument></sound>",
                {track, bank, program});
    }
}

// The volume as the MIDI file's velocity, a percentage of forte (90) to
// the hundredth.
void dynamics(XmlText& out, std::uint8_t volume) noexcept
{
    constexpr std::int32_t forte = 90;
    const std::int32_t hundredths = (velocity_of(volume) * 100 * 100 + forte / 2) / forte;
    out.put("<sound dynamics=\"#.", {hundredths / 100});
    out.put(static_cast<char>('0' + hundredths / 10 % 10));
    out.put(static_cast<char>('0' + hundredths % 10));
    out.put("\"/>");
}

// The song file's name without its folder and extension, as the title,
// where it has one.
void title(XmlText& out) noexcept
{
    std::string_view name = song.file_name;
    name.remove_prefix(name.rfind('/') + 1); // npos + 1 is 0
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        name.remove_suffix(name.size() - dot);
    }
    if (name.empty()) {
        return;
    }
    out.put("<work><work-title>");
    for (const char c : name) {
        switch (c) {
        case '&': out.put("&amp;"); break;
        case '<': out.put("&lt;"); break;
        case '>': out.put("&gt;"); break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20) {
                out.put(c); // controls cannot be in an XML document
            }
        }
    }
    out.put("</work-title></work>\n");
}

void score_part(XmlText& out, std::int32_t track) noexcept
{
    const std::uint8_t tone = track_byte(track_tone_offset);
    out.put("<score-part id=\"P#\"><part-name>Track #</part-name><score-instrument id=\"P#-I1\">"
            "<instrument-name>Tone #</instrument-name></score-instrument>",
            {track, track, track, tone});
    midi_instrument(out, track, tone, true);
    out.put("</score-part>\n");
}

// Whether most of the notes of the track in the passes lie below C4: read
// by the event reader alone, as the writer writes each note event as one
// note whatever rest it absorbs.
bool is_bass() noexcept
{
    std::int64_t notes = 0;
    std::int64_t low = 0;
    TrackCursor& cursor = song.cursor;
    cursor.start();
    while (cursor.in_events()) {
        const Event event = cursor.event();
        if (event.kind == EventKind::note) {
            ++notes;
            low += event.byte < middle_c ? 1 : 0;
        }
    }
    return 2 * low > notes;
}

// One part, measure by measure, from the events of the writer's walk.
class PartWriter final : public body::EventsOnly {
public:
    PartWriter(XmlText& out, std::int32_t track, bool bass) noexcept : out_(out), track_(track), bass_(bass) {}

    void converted(const WrittenEvent& event) noexcept override
    {
        switch (event.kind) {
        case EventKind::note: note(event.value, length_of(event)); break;
        case EventKind::rest: rest(length_of(event)); break;
        // A change at a bar line goes at the end of the measure before: the
        // same time, and no measure of its own where nothing follows.
        case EventKind::tone_change:
            begin_part();
            midi_instrument(out_, track_, event.value, false);
            break;
        case EventKind::volume_change:
            begin_part();
            dynamics(out_, event.value);
            break;
        case EventKind::timed_other:
        case EventKind::other:
        case EventKind::end: break;
        }
    }

    // Fills the last measure with rests (a measure of rest where the track
    // holds nothing) and closes it.
    void finish() noexcept
    {
        begin_part();
        while (position_ < measure_length) {
            const NoteValue& value = aligned_value(position_, measure_length - position_);
            rest_value(value);
            position_ += value.length;
        }
        out_.put("</measure>\n");
    }

private:
    static std::int64_t length_of(const WrittenEvent& event) noexcept
    {
        return body::written_length(event, song.unit, divisions, thirty_second);
    }

    void begin_part() noexcept
    {
        if (measure_ == 0) {
            open_measure();
        }
    }

    // Where a note or rest goes: the measure it is in, or, once that is
    // full, the next. A measure is closed only then, so that a change right
    // after its last note stays in it.
    void open_measure() noexcept
    {
        if (measure_ != 0 && position_ < measure_length) {
            return;
        }
        if (measure_ != 0) {
            out_.put("</measure>\n");
        }
        position_ = 0;
        ++measure_;
        out_.put("<measure number=\"#\">", {measure_});
        bar_sharps_.fill(false);
        if (measure_ != 1) {
            return;
        }
        out_.put("<attributes><divisions>16</divisions><key><fifths>0</fifths></key>"
                 "<time><beats>4</beats><beat-type>4</beat-type></time>");
        out_.put(bass_ ? "<clef><sign>F</sign><line>4</line></clef>" : "<clef><sign>G</sign><line>2</line></clef>");
        out_.put("</attributes>");
        if (track_ == 0) {
            out_.put("<direction placement=\"above\"><direction-type><metronome><beat-unit>quarter</beat-unit>"
                     "<per-minute>#</per-minute></metronome></direction-type><sound tempo=\"#\"/></direction>",
                     {song.tempo, song.tempo});
        }
        dynamics(out_, track_byte(track_volume_offset));
    }

    // The values of a note, tied: as many as its length needs, cut at
    // every bar line.
    void note(std::uint8_t number, std::int64_t length) noexcept
    {
        const std::string_view pitch = note_texts.pitches[number].view();
        std::size_t tied_before = 0;
        while (length > 0) {
            open_measure();
            const NoteValue& value = longest_value_in(std::min(length, measure_length - position_));
            length -= value.length;
            const std::size_t ties = tied_before | (length > 0 ? 2 : 0);
            out_.put_inline(pitch);
            out_.put_inline(note_texts.values[index_of(value)][ties].view());
            if (tied_before == 0) {
                accidental(number);
            }
            out_.put_inline(note_ends[ties]);
            position_ += value.length;
            tied_before = 1;
        }
    }

    // A note's accidental where the bar so far leaves its step otherwise:
    // a sharp, or a natural after one. A note tied over the bar line shows
    // none, and leaves the new bar's steps as they were.
    void accidental(std::uint8_t number) noexcept
    {
        const bool sharp = is_sharp(number);
        const std::size_t natural = number - (sharp ? 1U : 0U);
        if (bar_sharps_[natural] != sharp) {
            bar_sharps_[natural] = sharp;
            out_.put(sharp ? "<accidental>sharp</accidental>" : "<accidental>natural</accidental>");
        }
    }

    void rest(std::int64_t length) noexcept
    {
        while (length > 0) {
            open_measure();
            const NoteValue& value = longest_value_in(std::min(length, measure_length - position_));
            length -= value.length;
            rest_value(value);
            position_ += value.length;
        }
    }

    void rest_value(const NoteValue& value) noexcept
    {
        out_.put(value.length == measure_length ? "<note><rest measure=\"yes\"/>" : "<note><rest/>");
        out_.put(note_texts.values[index_of(value)][0].view());
        out_.put(note_ends[0]);
    }

    XmlText& out_;
    std::int32_t track_;
    bool bass_;
    std::int32_t measure_ = 0; // the measure open, 0 before the first
    std::int64_t position_ = 0; // in sixty-fourths from the measure's start
    // Whether each natural note of the bar is sharpened so far.
    std::array<bool, highest_note + 1> bar_sharps_{};
};

// The part of the track brought to the passes.
void write_part(XmlText& out, std::int32_t track) noexcept
{
    PartWriter part(out, track, is_bass());
    out.put("<part id=\"P#\">\n", {track});
    body::replay_events(part);
    part.finish();
    out.put("</part>\n");
}

} // namespace

std::size_t write_musicxml_file(MidiTracks tracks, MusicXmlSink& sink) noexcept
{
    const std::size_t loaded = loaded_track_count();
    if (loaded == 0 || loaded > track_slot_count || !is_unit(song.unit)) {
        return 0; // no song loaded and analysed
    }
    const std::size_t count = tracks == MidiTracks::all ? loaded : 1;
    // Each track is brought to slot 0 and read there with the passes'
    // cursor, first for the part list, then for its part; the song is put
    // back as it was.
    const TrackCursor cursor = song.cursor;
    const std::size_t in_passes = song.track_in_passes;
    make_note_texts();
    XmlText out(sink);
    out.put("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
            "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
            "\"http://www.musicxml.org/dtds/partwise.dtd\">\n"
            "<score-partwise version=\"4.0\">\n");
    title(out);
    out.put("<identification><encoding><software>qormml</software></encoding></identification>\n<part-list>\n");
    std::array<bool, track_slot_count> converted{};
    std::size_t parts = 0;
    for (std::size_t index = 0; index < count; ++index) {
        // A track without an end byte is one that no run converts.
        converted[index] = bring_track(index);
        if (converted[index]) {
            score_part(out, static_cast<std::int32_t>(index));
            ++parts;
        }
    }
    out.put("</part-list>\n");
    for (std::size_t index = 0; index < count; ++index) {
        if (converted[index]) {
            bring_track(index);
            write_part(out, static_cast<std::int32_t>(index));
        }
    }
    out.put("</score-partwise>\n");
    out.flush();
    bring_track(in_passes);
    song.cursor = cursor;
    return parts;
}

} // namespace qormml
