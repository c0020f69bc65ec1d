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
// text: a head at the offsets of `head`, then an event record each, its
// fields at the offsets of `event_field`; and the texts, the default
// length's, then each event's, one after another. The page reads every
// number by these names, which qormml_tables() hands it, so the layout is
// kept here alone. The error stays well inside 32 bits: a track's ticks sum
// to below 1.8 million, and no written length passes 12 units per event.
constexpr std::size_t vote_bin_count = std::tuple_size_v<decltype(DurationVote::bins)>;
// The suggestion's counts, in this order, then its points for each unit.
constexpr auto suggestion_fields =
    std::to_array<std::string_view>({"unit", "tempo", "durations", "exact", "near", "triplets", "off"});
namespace head {
constexpr std::size_t unit = 0;
constexpr std::size_t tempo = 1;
constexpr std::size_t default_length_size = 2;
constexpr std::size_t thresholds = 3;
constexpr std::size_t votes = thresholds + length_threshold_count;
constexpr std::size_t plain = votes + vote_bin_count;
constexpr std::size_t double_length = plain + 1;
constexpr std::size_t triple_length = plain + 2;
constexpr std::size_t fits = plain + 3; // unit, tempo, error in eighths of a tick, for each unit
constexpr std::size_t fit_size = 3;
constexpr std::size_t track = fits + fit_size * unit_count;
constexpr std::size_t suggestion = track + 1;
constexpr std::size_t points = suggestion + suggestion_fields.size();
constexpr std::size_t event_count = points + unit_count;
constexpr std::size_t size = event_count + 1;
} // namespace head
namespace event_field {
constexpr std::size_t kind = 0; // its index in event_kinds
constexpr std::size_t value = 1; // the note, or the change's parameter
constexpr std::size_t suffix = 2;
constexpr std::size_t ticks = 3;
constexpr std::size_t rest_ticks = 4;
constexpr std::size_t start = 5;
constexpr std::size_t line = 6;
constexpr std::size_t column = 7;
constexpr std::size_t text_size = 8;
constexpr std::size_t size = 9;
} // namespace event_field
constexpr auto event_kinds = std::to_array<std::string_view>({"note", "rest", "tone", "volume"});

ConversionData conversion_data;
std::array<std::int32_t, head::size + event_field::size * most_events_per_track> data_numbers;
std::array<char, 2 + ShortText::capacity * most_events_per_track> data_texts;
std::size_t data_text_size = 0;

std::int32_t kind_code(EventKind kind)
{
    switch (kind) {
    case EventKind::note: return 0;
    case EventKind::rest: return 1;
    case EventKind::tone_change: return 2;
    default: return 3;
    }
}

void append_text(std::string_view text)
{
    std::copy(text.begin(), text.end(), data_texts.begin() + static_cast<std::ptrdiff_t>(data_text_size));
    data_text_size += text.size();
}

// Each refusal the command can give, by a name the page keys its own
// wording by: the constant's own name.
struct RefusalCode {
    const messages::ConsoleText* text;
    std::string_view code;
    // What its lines begin with, where that is not the text itself.
    const messages::ConsoleText* first = nullptr;
};
constexpr auto refusal_codes = std::to_array<RefusalCode>({
    {&messages::usage, "usage"},
    {&messages::song_not_found, "song_not_found"},
    {&messages::not_a_qor_file, "not_a_qor_file"},
    {&messages::old_type_file, "old_type_file"},
    {&messages::ascii_form_file, "ascii_form_file"},
    {&messages::header_cut_short, "header_cut_short"},
    {&messages::too_many_tracks, "too_many_tracks"},
    {&messages::track_too_long, "track_too_long"},
    {&messages::tracks_cut_short, "tracks_cut_short"},
    {&messages::no_end_byte, "no_end_byte"},
    {&messages::mml_is_song_file, "mml_is_song_file"},
    {&messages::mml_name_is_a_song, "mml_name_is_a_song"},
    {&messages::cannot_create_mml, "cannot_create_mml"},
    {&messages::track_not_in_song, "track_not_in_song", &messages::track_before_number},
    {&messages::track_without_end_byte, "track_without_end_byte", &messages::track_before_number},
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
    key("head");
    offsets({{"unit", head::unit}, {"tempo", head::tempo}, {"defaultLengthSize", head::default_length_size},
             {"thresholds", head::thresholds}, {"thresholdCount", length_threshold_count}, {"votes", head::votes},
             {"voteCount", vote_bin_count}, {"plain", head::plain}, {"double", head::double_length},
             {"triple", head::triple_length}, {"fits", head::fits}, {"fitSize", head::fit_size},
             {"fitCount", unit_count}, {"track", head::track}, {"suggestion", head::suggestion},
             {"points", head::points}, {"eventCount", head::event_count}, {"size", head::size}});
    json += ',';
    key("suggestionFields");
    texts(suggestion_fields);
    json += ',';
    key("event");
    offsets({{"kind", event_field::kind}, {"value", event_field::value}, {"suffix", event_field::suffix},
             {"ticks", event_field::ticks}, {"restTicks", event_field::rest_ticks}, {"start", event_field::start},
             {"line", event_field::line}, {"column", event_field::column}, {"textSize", event_field::text_size},
             {"size", event_field::size}});
    json += ',';
    key("eventKinds");
    texts(event_kinds);
    json += ',';
    key("refusals");
    json += '[';
    for (const RefusalCode& refusal : refusal_codes) {
        json.append(json.back() == '[' ? "\"" : ",\"").append(refusal.code).append("\"");
    }
    json += "]}";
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
    ConversionData& data = conversion_data;
    describe_conversion(data);
    if (requested_track == 0) {
        song_suggestion = suggest_unit();
    }
    const auto put = [](std::size_t at, std::int64_t value) { data_numbers[at] = static_cast<std::int32_t>(value); };
    put(head::unit, data.unit);
    put(head::tempo, data.tempo);
    put(head::default_length_size, static_cast<std::int64_t>(data.default_length.size()));
    for (std::size_t i = 0; i < length_threshold_count; ++i) {
        put(head::thresholds + i, data.thresholds[i]);
    }
    for (std::size_t i = 0; i < vote_bin_count; ++i) {
        put(head::votes + i, data.vote.bins[i]);
    }
    put(head::plain, data.vote.plain);
    put(head::double_length, data.vote.double_length);
    put(head::triple_length, data.vote.triple_length);
    for (std::size_t i = 0; i < unit_count; ++i) {
        const UnitFit& fit = data.fits[i];
        put(head::fits + head::fit_size * i, fit.unit);
        put(head::fits + head::fit_size * i + 1, fit.tempo);
        put(head::fits + head::fit_size * i + 2, fit.error_eighths);
    }
    put(head::track, static_cast<std::int64_t>(requested_track));
    const UnitSuggestion& suggestion = song_suggestion;
    const std::array<std::int32_t, suggestion_fields.size()> counts{
        suggestion.unit, suggestion.tempo, suggestion.durations, suggestion.exact,
        suggestion.near, suggestion.triplets, suggestion.off};
    for (std::size_t i = 0; i < counts.size(); ++i) {
        put(head::suggestion + i, counts[i]);
    }
    for (std::size_t i = 0; i < unit_count; ++i) {
        put(head::points + i, suggestion.points[i]);
    }
    put(head::event_count, static_cast<std::int64_t>(data.event_count));
    append_text(data.default_length);
    std::size_t at = head::size;
    for (std::size_t i = 0; i < data.event_count; ++i, at += event_field::size) {
        const ConvertedEvent& event = data.events[i];
        put(at + event_field::kind, kind_code(event.written.kind));
        put(at + event_field::value, event.written.value);
        put(at + event_field::suffix, event.written.suffix);
        put(at + event_field::ticks, event.written.ticks);
        put(at + event_field::rest_ticks, event.written.rest_ticks);
        put(at + event_field::start, event.start);
        put(at + event_field::line, event.line);
        put(at + event_field::column, event.column);
        put(at + event_field::text_size, static_cast<std::int64_t>(event.text.size()));
        append_text(event.text.view());
    }
    return at;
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

EMSCRIPTEN_KEEPALIVE const char* qormml_stdout_data() { return qormml::song.console.captured().data(); }
EMSCRIPTEN_KEEPALIVE std::size_t qormml_stdout_size() { return qormml::song.console.captured().size(); }
EMSCRIPTEN_KEEPALIVE const char* qormml_stderr_data() { return qormml::standard_error.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t qormml_stderr_size() { return qormml::standard_error.size(); }
// 1 when the command would have written an MML file, 0 when it writes none.
EMSCRIPTEN_KEEPALIVE int qormml_has_mml() { return qormml::mml_created ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE const char* qormml_mml_data() { return qormml::song.mml.captured().data(); }
EMSCRIPTEN_KEEPALIVE std::size_t qormml_mml_size() { return qormml::song.mml.captured().size(); }
EMSCRIPTEN_KEEPALIVE const char* qormml_mml_name() { return qormml::mml_file_in_folder.c_str(); }

} // extern "C"
