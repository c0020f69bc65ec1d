// The converter in the browser page: the command's own run sequence, with the
// song handed over in memory and the console, the standard error and the
// MML file kept in memory for the page to read.
//
// A run converts the song as `qormml SONG [MML]` would on Linux in a folder
// that holds only that song, under the name SONG leads to (".QOR" appended
// where it has no "."). Names are resolved there as Linux resolves them: a
// backslash is an ordinary character, "." and empty steps stay in the folder,
// and a step through a folder that is not there leads nowhere. So an MML name
// that leads to the song ("./A.QOR") is refused as the command refuses it,
// and one that leads into another folder, or to a folder, cannot be created.
//
// A run may convert another track than track 0: the loader checks the song
// as the command does, then brings that track to the passes, and the
// command's analysis and writer convert it with the song's eighth.

#include "driver/messages.hpp"
#include "driver/refuse.hpp"
#include "driver/run.hpp"
#include "driver/song_state.hpp"
#include "driver/stages.hpp"
#include "analysis/analyse_song.hpp"
#include "midi/midi_file.hpp"
#include "mml/conversion_data.hpp"
#include "mml/mml_writer.hpp"
#include "notation/musicxml_file.hpp"
#include "song/song_file.hpp"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <initializer_list>
#include <iterator>
#include <tuple>
#include <utility>

namespace qormml {

namespace {

// Thrown by fatal_exit(): back to qormml_convert(), the page lives on.
struct FatalExit {};

// The song's bytes: the page copies in at most what the command ever reads,
// so a file of any size fits, and no run allocates for it.
std::array<std::uint8_t, reachable_file_size> song_buffer;
std::size_t song_size = 0;
std::string standard_error;
bool mml_created = false;
// The MML file's name in the folder: "X.MML" for "./X.MML".
std::string mml_file_in_folder;
// The last run's status: a refused song has no data and no MIDI file.
int last_status = 3;
// The track the run converts, and the eighth suggested for the song, by its
// track 0.
std::size_t requested_track = 0;
UnitSuggestion song_suggestion;

// The conversion as data, flattened for the page into whole numbers and
// text. The lists below are its one description: each field's name as the
// page's object has it ("classes.plain" is `plain` in `classes`), how many
// numbers it takes and how the page reads them. Its offsets follow from
// the order, and qormml_describe() writes, qormml_tables() describes and the
// page's reader (data.js) reads by these lists alone, so a field is added
// here and nowhere else. The numbers are the head's fields, then the
// records of each `records` field in the head's order, each record its
// fields; the texts are each `text` field's, in the order written. An error
// stays well inside 32 bits: a track's ticks sum to below 1.8 million, and
// no written length passes 12 units per event.
enum class Reading {
    number,
    numbers, // an array of `count`
    text,    // its size, its characters in the texts
    eighths, // a number of eighths, read as a number
    kind,    // an event's kind: its index in event_kinds
    value,   // named by the event's kind, or left out (a rest's)
    records, // how many records follow the head
};
constexpr std::string_view reading_name(Reading reading)
{
    constexpr auto names = std::to_array<std::string_view>({"number", "numbers", "text", "eighths", "kind", "value", "records"});
    return names[static_cast<std::size_t>(reading)];
}

// What a run is described from: its conversion, the song's suggested
// eighth (by track 0) and the track converted.
struct Described {
    const ConversionData& data;
    const UnitSuggestion& suggestion;
    std::size_t track;
};

template <typename Source>
struct Field {
    std::string_view name;
    std::size_t count;
    Reading reading;
    void (*put)(const Source&, std::int32_t* numbers) = nullptr;
    std::string_view (*text)(const Source&) = nullptr; // a `text` field's
};

using Numbers = std::int32_t*;
template <typename Values>
void put_all(const Values& values, Numbers numbers)
{
    std::transform(values.begin(), values.end(), numbers, [](auto value) { return static_cast<std::int32_t>(value); });
}

constexpr std::size_t vote_bin_count = std::tuple_size_v<decltype(DurationVote::bins)>;

constexpr auto head_fields = std::to_array<Field<Described>>({
    {"track", 1, Reading::number, [](const Described& d, Numbers n) { n[0] = static_cast<std::int32_t>(d.track); }},
    {"unit", 1, Reading::number, [](const Described& d, Numbers n) { n[0] = d.data.unit; }},
    {"tempo", 1, Reading::number, [](const Described& d, Numbers n) { n[0] = d.data.tempo; }},
    {"defaultLength", 1, Reading::text, nullptr, [](const Described& d) { return d.data.default_length; }},
    {"thresholds", length_threshold_count, Reading::numbers, [](const Described& d, Numbers n) { put_all(d.data.thresholds, n); }},
    {"votes", vote_bin_count, Reading::numbers, [](const Described& d, Numbers n) { put_all(d.data.vote.bins, n); }},
    {"classes.plain", 1, Reading::number, [](const Described& d, Numbers n) { n[0] = d.data.vote.plain; }},
    {"classes.double", 1, Reading::number, [](const Described& d, Numbers n) { n[0] = d.data.vote.double_length; }},
    {"classes.triple", 1, Reading::number, [](const Described& d, Numbers n) { n[0] = d.data.vote.triple_length; }},
    {"fits", 1, Reading::records, [](const Described&, Numbers n) { n[0] = static_cast<std::int32_t>(unit_count); }},
    {"suggestion.unit", 1, Reading::number, [](const Described& d, Numbers n) { n[0] = d.suggestion.unit; }},
    {"suggestion.tempo", 1, Reading::number, [](const Described& d, Numbers n) { n[0] = d.suggestion.tempo; }},
    {"suggestion.durations", 1, Reading::number, [](const Described& d, Numbers n) { n[0] = d.suggestion.durations; }},
    {"suggestion.exact", 1, Reading::number, [](const Described& d, Numbers n) { n[0] = d.suggestion.exact; }},
    {"suggestion.near", 1, Reading::number, [](const Described& d, Numbers n) { n[0] = d.suggestion.near; }},
    {"suggestion.triplets", 1, Reading::number, [](const Described& d, Numbers n) { n[0] = d.suggestion.triplets; }},
    {"suggestion.off", 1, Reading::number, [](const Described& d, Numbers n) { n[0] = d.suggestion.off; }},
    {"suggestion.points", unit_count, Reading::numbers, [](const Described& d, Numbers n) { put_all(d.suggestion.points, n); }},
    {"events", 1, Reading::records, [](const Described& d, Numbers n) { n[0] = static_cast<std::int32_t>(d.data.event_count); }},
});

constexpr auto fit_fields = std::to_array<Field<UnitFit>>({
    {"unit", 1, Reading::number, [](const UnitFit& f, Numbers n) { n[0] = f.unit; }},
    {"tempo", 1, Reading::number, [](const UnitFit& f, Numbers n) { n[0] = f.tempo; }},
    {"error", 1, Reading::eighths, [](const UnitFit& f, Numbers n) { n[0] = static_cast<std::int32_t>(f.error_eighths); }},
});

// Each kind as the page names it, and what it calls the event's value
// ("" for none).
struct KindName {
    EventKind kind;
    std::string_view name;
    std::string_view value;
};
constexpr auto event_kinds = std::to_array<KindName>({
    {EventKind::note, "note", "note"},
    {EventKind::rest, "rest", ""},
    {EventKind::tone_change, "tone", "value"},
    {EventKind::volume_change, "volume", "value"},
});

// The writer's events are of these four kinds only.
std::int32_t kind_code(EventKind kind)
{
    std::int32_t code = 0;
    while (static_cast<std::size_t>(code) + 1 < event_kinds.size() && event_kinds[static_cast<std::size_t>(code)].kind != kind) {
        ++code;
    }
    return code;
}

constexpr auto event_fields = std::to_array<Field<ConvertedEvent>>({
    {"kind", 1, Reading::kind, [](const ConvertedEvent& e, Numbers n) { n[0] = kind_code(e.written.kind); }},
    {"value", 1, Reading::value, [](const ConvertedEvent& e, Numbers n) { n[0] = e.written.value; }},
    {"ticks", 1, Reading::number, [](const ConvertedEvent& e, Numbers n) { n[0] = e.written.ticks; }},
    {"restTicks", 1, Reading::number, [](const ConvertedEvent& e, Numbers n) { n[0] = e.written.rest_ticks; }},
    {"start", 1, Reading::number, [](const ConvertedEvent& e, Numbers n) { n[0] = e.start; }},
    {"suffix", 1, Reading::number, [](const ConvertedEvent& e, Numbers n) { n[0] = e.written.suffix; }},
    {"line", 1, Reading::number, [](const ConvertedEvent& e, Numbers n) { n[0] = e.line; }},
    {"column", 1, Reading::number, [](const ConvertedEvent& e, Numbers n) { n[0] = e.column; }},
    {"text", 1, Reading::text, nullptr, [](const ConvertedEvent& e) { return e.text.view(); }},
});

template <typename Source, std::size_t count>
constexpr std::size_t size_of(const std::array<Field<Source>, count>& fields)
{
    std::size_t size = 0;
    for (const Field<Source>& field : fields) {
        size += field.count;
    }
    return size;
}

// The head's records come in this order: fits, then events.
constexpr bool records_in_order()
{
    std::array<std::string_view, 2> found{};
    std::size_t n = 0;
    for (const Field<Described>& field : head_fields) {
        if (field.reading == Reading::records) {
            if (n == found.size()) {
                return false;
            }
            found[n++] = field.name;
        }
    }
    return n == 2 && found[0] == "fits" && found[1] == "events";
}
static_assert(records_in_order());

constexpr std::size_t head_size = size_of(head_fields);
constexpr std::size_t fit_size = size_of(fit_fields);
constexpr std::size_t event_size = size_of(event_fields);

ConversionData conversion_data;
std::array<std::int32_t, head_size + fit_size * unit_count + event_size * most_events_per_track> data_numbers;
std::array<char, 2 + ShortText::capacity * most_events_per_track> data_texts;
std::size_t data_text_size = 0;

void append_text(std::string_view text)
{
    std::copy(text.begin(), text.end(), data_texts.begin() + static_cast<std::ptrdiff_t>(data_text_size));
    data_text_size += text.size();
}

// Writes one source's fields at `numbers`; gives the place after them.
template <typename Source, std::size_t count>
Numbers put_fields(const std::array<Field<Source>, count>& fields, const Source& source, Numbers numbers)
{
    for (const Field<Source>& field : fields) {
        if (field.reading == Reading::text) {
            const std::string_view text = field.text(source);
            numbers[0] = static_cast<std::int32_t>(text.size());
            append_text(text);
        } else {
            field.put(source, numbers);
        }
        numbers += field.count;
    }
    return numbers;
}

// Each refusal the command can give: a name the page keys it by (the
// constant's own), and its English, which the page shows beside the
// command's own words ("{track}" the track's number). This is the page's
// only list of them.
struct RefusalCode {
    const messages::ConsoleText* text;
    std::string_view code;
    std::string_view english;
    // What its lines begin with, where that is not the text itself.
    const messages::ConsoleText* first = nullptr;
};
constexpr auto refusal_codes = std::to_array<RefusalCode>({
    {&messages::usage, "usage", "usage: qormml QOR-FILE-NAME (MML-FILE-NAME TO WRITE)"},
    {&messages::song_not_found, "song_not_found", "The Qor file cannot be found."},
    {&messages::not_a_qor_file, "not_a_qor_file", "This is not a Qor file!"},
    {&messages::old_type_file, "old_type_file", "Files of the old Qor type cannot be read!"},
    {&messages::ascii_form_file, "ascii_form_file", "The ASCII form will not do! Open it in Qor and save it again."},
    {&messages::header_cut_short, "header_cut_short", "The file ends in the middle of its header!"},
    {&messages::too_many_tracks, "too_many_tracks", "Too many tracks! At most 7 can be read."},
    {&messages::track_too_long, "track_too_long", "A track is too long! Keep each to 6,800 bytes."},
    {&messages::tracks_cut_short, "tracks_cut_short", "The file ends in the middle of a track!"},
    {&messages::no_end_byte, "no_end_byte", "Track 0 has no end mark (FF)!"},
    {&messages::mml_is_song_file, "mml_is_song_file", "The MML file would be the Qor file itself! Give it another name."},
    {&messages::mml_name_is_a_song, "mml_name_is_a_song", "A Qor file of that name is already there! Give it another name."},
    {&messages::cannot_create_mml, "cannot_create_mml", "The MML file cannot be created."},
    {&messages::track_not_in_song, "track_not_in_song", "Track {track} is not in this song!", &messages::track_before_number},
    {&messages::track_without_end_byte, "track_without_end_byte", "Track {track} has no end mark (FF)!",
     &messages::track_before_number},
});
// The last run's refusal: its code ("" for none), and where its lines begin
// on the console.
std::string_view refusal_code;
std::size_t refusal_at = 0;

// What the page's scripts need to know of the format and of the data's
// layout, as JSON text, so that they hold no copy of it.
std::string tables_text()
{
    std::string json;
    const auto number = [&](std::int64_t value) { json += std::to_string(value); };
    const auto key = [&](std::string_view name) { json.append("\"").append(name).append("\":"); };
    const auto numbers = [&](std::span<const std::int32_t> values) {
        json += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            json += i == 0 ? "" : ",";
            number(values[i]);
        }
        json += ']';
    };
    const auto text = [&](std::string_view value) { json.append("\"").append(value).append("\""); };
    const auto texts = [&](auto&& values) {
        json += '[';
        bool first = true;
        for (const std::string_view value : values) {
            json.append(first ? "\"" : ",\"").append(value).append("\"");
            first = false;
        }
        json += ']';
    };
    const auto offsets = [&](std::initializer_list<std::pair<std::string_view, std::size_t>> fields) {
        json += '{';
        for (const auto& [name, offset] : fields) {
            json += json.back() == '{' ? "" : ",";
            key(name);
            number(static_cast<std::int64_t>(offset));
        }
        json += '}';
    };
    // A list of fields: [name, offset, count, reading] each.
    const auto fields = [&](const auto& list) {
        json += '[';
        std::size_t at = 0;
        for (const auto& field : list) {
            json += json.back() == '[' ? "[" : ",[";
            text(field.name);
            json += ',';
            number(static_cast<std::int64_t>(at));
            json += ',';
            number(static_cast<std::int64_t>(field.count));
            json += ',';
            text(reading_name(field.reading));
            json += ']';
            at += field.count;
        }
        json += ']';
    };
    json += '{';
    key("units");
    offsets({{"smallest", smallest_unit}, {"largest", largest_unit}});
    json += ',';
    key("trackCount");
    number(static_cast<std::int64_t>(track_slot_count));
    json += ',';
    key("lengths");
    json += '{';
    key("names");
    texts(length_names);
    json += ',';
    key("sixtyFourths");
    numbers(length_sixty_fourths);
    json += ',';
    key("sixtyFourthsPerUnit");
    number(sixty_fourths_per_unit);
    json += "},";
    key("midi");
    json += '{';
    key("ticks");
    offsets({{"division", ticks_division}, {"microsecondsPerQuarter", ticks_tempo}});
    json += ',';
    key("written");
    offsets({{"division", written_division}});
    json += "},";
    key("conversion");
    json += '{';
    key("head");
    fields(head_fields);
    json += ',';
    key("fits");
    fields(fit_fields);
    json += ',';
    key("events");
    fields(event_fields);
    json += ',';
    key("eventKinds");
    json += '[';
    for (const KindName& kind : event_kinds) {
        json += json.back() == '[' ? "" : ",";
        texts(std::to_array({kind.name, kind.value}));
    }
    json += "]},";
    key("refusals");
    json += '{';
    for (const RefusalCode& refusal : refusal_codes) {
        json += json.back() == '{' ? "" : ",";
        key(refusal.code);
        text(refusal.english);
    }
    json += "}}";
    return json;
}

// The MIDI file of the last run, of either timing.
std::array<std::uint8_t, midi_file_bound> midi_buffer;

// The sheet music goes to the page a piece at a time, as it is written:
// the page joins the pieces, and the module keeps no copy of the whole.
EM_JS(void, qormml_musicxml_piece, (const char* data, std::size_t size), {
    Module["qormmlMusicxmlPiece"](data, size);
});

struct PageSink final : MusicXmlSink {
    void take(std::string_view text) noexcept override { qormml_musicxml_piece(text.data(), text.size()); }
};

// Linux's limits on a path and on one step of it (PATH_MAX counts the NUL).
constexpr std::size_t path_max = 4096;
constexpr std::size_t name_max = 255;

// Where the page writes the two names of a run.
std::array<char, 2 * (path_max + 1)> name_room;

enum class Place { folder, other_folder, song_file, new_file, nowhere };

struct Resolved {
    Place place = Place::nowhere;
    std::string_view file; // the last step, for song_file and new_file
    int error = ENOENT;    // why nowhere: what Linux would say
};

// Where `name` leads from the song's folder, whose only file is `song_file`
// ("" while the song's own name is being resolved).
Resolved resolve(std::string_view name, std::string_view song_file)
{
    if (name.empty()) {
        return {};
    }
    if (name.size() >= path_max) {
        return {Place::nowhere, {}, ENAMETOOLONG};
    }
    Resolved at{name.front() == '/' ? Place::other_folder : Place::folder, {}, 0};
    std::size_t start = name.front() == '/' ? 1 : 0;
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        const std::string_view step = name.substr(start, slash - start);
        start = slash + 1;
        if (step.size() > name_max) {
            return {Place::nowhere, {}, ENAMETOOLONG};
        }
        switch (at.place) {
        case Place::song_file:
            return {Place::nowhere, {}, ENOTDIR}; // a step on from a file
        case Place::new_file:
            return {}; // through a folder that is not there
        case Place::nowhere:
            return at;
        case Place::folder:
        case Place::other_folder:
            break;
        }
        if (step.empty() || step == ".") {
            continue;
        }
        if (step == ".." || at.place == Place::other_folder) {
            // Out of the song's folder: only a folder itself is known there,
            // and nothing may be made.
            at = step == ".." ? Resolved{Place::other_folder, {}, 0} : Resolved{Place::nowhere, {}, EACCES};
        } else if (song_file.empty() || step == song_file) {
            at = {Place::song_file, step, 0};
        } else {
            at = {Place::new_file, step, 0};
        }
    }
    return at;
}

// What Linux says for each reason a name fails here, as the command prints
// it: the page's own C library words some of them otherwise.
std::string_view linux_text(int error)
{
    switch (error) {
    case EACCES:
        return "Permission denied";
    case EISDIR:
        return "Is a directory";
    case ENOTDIR:
        return "Not a directory";
    case ENAMETOOLONG:
        return "File name too long";
    default:
        return "No such file or directory";
    }
}

// Refusals as the command's, with the reason Linux gives.
[[noreturn]] void refuse_mml(int error)
{
    refuse_mml_file(linux_text(error));
}

[[noreturn]] void refuse_song(int error)
{
    refuse_unreadable_song(linux_text(error));
}

// "トラック３はこの曲にないよー！！" and its like: the requested track's
// number, then why.
[[noreturn]] void refuse_track(const messages::ConsoleText& why)
{
    song.refusal = &why;
    song.console.write(messages::track_before_number.cp932);
    song.console.write(messages::track_numbers[requested_track].cp932);
    song.console.write_line(why.cp932);
    fatal_exit();
}

// After the song is loaded and checked: the requested track to the passes,
// with the song's eighth, the vote's over track 0 where none is given.
void bring_requested_track()
{
    if (requested_track >= loaded_track_count()) {
        refuse_track(messages::track_not_in_song);
    }
    if (!is_unit(song.forced_unit)) {
        song.forced_unit = choose_unit(read_durations().vote);
    }
    song_suggestion = suggest_unit(); // while track 0 is in the passes
    if (!bring_track(requested_track)) {
        refuse_track(messages::track_without_end_byte);
    }
}

} // namespace

void fatal_exit()
{
    song.console.flush();
    standard_error = messages::abnormal_termination;
    throw FatalExit{};
}

void load_song()
{
    complete_song_name();
    const Resolved found = resolve(song.file_name, {});
    switch (found.place) {
    case Place::song_file:
        load_song_bytes({song_buffer.data(), song_size});
        if (requested_track != 0) {
            bring_requested_track();
        }
        break;
    case Place::folder:
    case Place::other_folder:
        refuse_song(EISDIR); // a folder opens, and cannot be read
    default:
        if (found.error == ENAMETOOLONG) {
            refuse_song(found.error);
        }
        refuse(messages::song_not_found);
    }
}

void create_mml_file()
{
    const std::string_view song_file = resolve(song.file_name, {}).file;
    const Resolved target = resolve(song.mml_file_name, song_file);
    if (target.place == Place::song_file) {
        refuse(messages::mml_is_song_file);
    }
    if (target.place == Place::folder || target.place == Place::other_folder) {
        refuse_mml(EISDIR);
    }
    if (target.place != Place::new_file) {
        refuse_mml(target.error);
    }
    mml_file_in_folder = target.file;
    mml_created = true; // the stream keeps it in memory
}

bool finish_mml_file()
{
    return song.mml.close();
}

} // namespace qormml

// Every function here is the module's interface to the page: each is kept
// and exported where it is defined, so that no list elsewhere mirrors it.
extern "C" {

// Where the page puts the song's first bytes, and how many it may put there.
EMSCRIPTEN_KEEPALIVE std::uint8_t* qormml_song_buffer() { return qormml::song_buffer.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t qormml_song_capacity() { return qormml::song_buffer.size(); }

// Converts the `size` bytes in the song buffer; returns the exit status the
// command would give. `mml_name` is null where the command would be given no
// second argument, and `song_name` null where it would be given none at all.
// `unit`, 13 to 25, takes the place of the vote's choice; 0 lets it choose.
// `track`, 0 to 6, is the track to convert.
EMSCRIPTEN_KEEPALIVE int qormml_convert(std::size_t size, const char* song_name, const char* mml_name, std::int32_t unit, std::size_t track)
{
    using namespace qormml;
    // Rebuilt in place: a fresh SongState is too large for the stack.
    std::destroy_at(&song);
    std::construct_at(&song);
    song.forced_unit = unit; // after the reset, which clears it
    requested_track = std::min(track, track_slot_count - 1);
    song_suggestion = {};
    last_status = 3;
    song_size = std::min(size, song_buffer.size());
    standard_error.clear();
    mml_created = false;
    mml_file_in_folder.clear();

    const std::array<const char*, 3> arguments{"qormml", song_name, mml_name};
    const std::size_t count = song_name == nullptr ? 1 : mml_name == nullptr ? 2 : 3;
    int status = 3;
    try {
        status = run(std::span<const char* const>(arguments.data(), count));
    } catch (const FatalExit&) {
        status = 3;
    }
    song.console.flush();
    last_status = status;
    refusal_code = {};
    refusal_at = 0;
    for (const RefusalCode& refusal : refusal_codes) {
        if (song.refusal == refusal.text) {
            // Written just before the run ended: its last mention.
            const std::string& console = song.console.captured();
            refusal_code = refusal.code;
            const messages::ConsoleText& first = refusal.first == nullptr ? *refusal.text : *refusal.first;
            refusal_at = std::min(console.rfind(first.cp932), console.size());
        }
    }
    return status;
}

// After a refused run: the refusal's code, "" after any other run, and the
// offset on the console of the lines that say it.
EMSCRIPTEN_KEEPALIVE const char* qormml_refusal() { return qormml::refusal_code.empty() ? "" : qormml::refusal_code.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t qormml_refusal_at() { return qormml::refusal_at; }

// The tables of the format and the data's layout, as JSON text.
EMSCRIPTEN_KEEPALIVE const char* qormml_tables()
{
    static const std::string tables = qormml::tables_text();
    return tables.c_str();
}

// After a run that converted its song: the conversion as data, laid out as
// above; returns how many numbers it wrote, 0 after a refusal.
EMSCRIPTEN_KEEPALIVE std::size_t qormml_describe()
{
    using namespace qormml;
    data_text_size = 0;
    if (last_status != 0) {
        return 0;
    }
    describe_conversion(conversion_data);
    if (requested_track == 0) {
        song_suggestion = suggest_unit();
    }
    const Described described{conversion_data, song_suggestion, requested_track};
    Numbers at = put_fields(head_fields, described, data_numbers.data());
    for (const UnitFit& fit : conversion_data.fits) {
        at = put_fields(fit_fields, fit, at);
    }
    for (std::size_t i = 0; i < conversion_data.event_count; ++i) {
        at = put_fields(event_fields, conversion_data.events[i], at);
    }
    return static_cast<std::size_t>(at - data_numbers.data());
}
EMSCRIPTEN_KEEPALIVE const std::int32_t* qormml_data_numbers() { return qormml::data_numbers.data(); }
EMSCRIPTEN_KEEPALIVE const char* qormml_data_texts() { return qormml::data_texts.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t qormml_data_texts_size() { return qormml::data_text_size; }

// After a run that converted its song: its MIDI file, timing 0 the song's
// own ticks and 1 the MML's written lengths, `all_tracks` 0 track 0 alone
// and 1 every loaded track; returns its size, 0 after a refusal.
EMSCRIPTEN_KEEPALIVE std::size_t qormml_midi(int timing, int all_tracks)
{
    using namespace qormml;
    if (last_status != 0) {
        return 0;
    }
    return write_midi_file(timing == 0 ? MidiTiming::ticks : MidiTiming::written,
                           all_tracks == 0 ? MidiTracks::first : MidiTracks::all, midi_buffer);
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* qormml_midi_data() { return qormml::midi_buffer.data(); }

// After a run that converted its song: its sheet music, `all_tracks` 0
// track 0 alone and 1 every track a run converts, handed to the page's
// Module.qormmlMusicxmlPiece; returns how many parts it holds, 0 after a
// refusal.
EMSCRIPTEN_KEEPALIVE std::size_t qormml_musicxml(int all_tracks)
{
    using namespace qormml;
    if (last_status != 0) {
        return 0;
    }
    PageSink sink;
    return write_musicxml_file(all_tracks == 0 ? MidiTracks::first : MidiTracks::all, sink);
}

// The last run's console, standard error and MML file: where each is, and
// its size.
EMSCRIPTEN_KEEPALIVE const char* qormml_stdout_data() { return qormml::song.console.captured().data(); }
EMSCRIPTEN_KEEPALIVE std::size_t qormml_stdout_size() { return qormml::song.console.captured().size(); }
EMSCRIPTEN_KEEPALIVE const char* qormml_stderr_data() { return qormml::standard_error.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t qormml_stderr_size() { return qormml::standard_error.size(); }
EMSCRIPTEN_KEEPALIVE const char* qormml_mml_data() { return qormml::song.mml.captured().data(); }
EMSCRIPTEN_KEEPALIVE std::size_t qormml_mml_size() { return qormml::song.mml.captured().size(); }
// Room for the run's two names, each of at most Linux's longest path and its NUL.
EMSCRIPTEN_KEEPALIVE char* qormml_names() { return qormml::name_room.data(); }
// 1 when the command would have written an MML file, 0 when it writes none.
EMSCRIPTEN_KEEPALIVE int qormml_has_mml() { return qormml::mml_created ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE const char* qormml_mml_name() { return qormml::mml_file_in_folder.c_str(); }

} // extern "C"
