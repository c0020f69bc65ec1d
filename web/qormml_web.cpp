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

#include "driver/fatal_exit.hpp"
#include "driver/mml_file.hpp"
#include "driver/messages.hpp"
#include "driver/refuse.hpp"
#include "driver/run.hpp"
#include "driver/song_state.hpp"
#include "analysis/analyse_song.hpp"
#include "midi/midi_file.hpp"
#include "mml/conversion_data.hpp"
#include "song/song_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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
// text, so that the page never depends on the layout of a C++ struct:
//   unit, tempo, the default length's text size, thresholds[12], bins[27], plain, double, triple,
//   13 x (unit, tempo, error in eighths of a tick), the track,
//   the suggestion: unit, tempo, durations, exact, near, triplets, off, points[13], event count,
//   per event: kind (0 note, 1 rest, 2 tone, 3 volume), note or value,
//   suffix, ticks, rest ticks, start, line, column, text size;
// and the texts: the default length's, then each event's, one after another.
// The error stays well inside 32 bits: a track's ticks sum to below 1.8
// million, and no written length passes 12 units per event.
constexpr std::size_t data_head_size = 3 + length_threshold_count + 27 + 3 + 3 * unit_count + 1 + 7 + unit_count + 1;
constexpr std::size_t data_event_size = 9;
ConversionData conversion_data;
std::array<std::int32_t, data_head_size + data_event_size * most_events_per_track> data_numbers;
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

// The MIDI file of the last run, of either timing.
std::array<std::uint8_t, midi_file_bound> midi_buffer;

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

extern "C" {

// Where the page puts the song's first bytes, and how many it may put there.
std::uint8_t* qormml_song_buffer() { return qormml::song_buffer.data(); }
std::size_t qormml_song_capacity() { return qormml::song_buffer.size(); }

// Converts the `size` bytes in the song buffer; returns the exit status the
// command would give. `mml_name` is null where the command would be given no
// second argument, and `song_name` null where it would be given none at all.
// `unit`, 13 to 25, takes the place of the vote's choice; 0 lets it choose.
// `track`, 0 to 6, is the track to convert.
int qormml_convert(std::size_t size, const char* song_name, const char* mml_name, std::int32_t unit, std::size_t track)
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
    return status;
}

// After a run that converted its song: the conversion as data, laid out as
// above; returns how many numbers it wrote, 0 after a refusal.
std::size_t qormml_describe()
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
    std::size_t at = 0;
    const auto put = [&](std::int64_t value) { data_numbers[at++] = static_cast<std::int32_t>(value); };
    put(data.unit);
    put(data.tempo);
    put(static_cast<std::int64_t>(data.default_length.size()));
    for (const std::int32_t threshold : data.thresholds) {
        put(threshold);
    }
    for (const std::int32_t bin : data.vote.bins) {
        put(bin);
    }
    put(data.vote.plain);
    put(data.vote.double_length);
    put(data.vote.triple_length);
    for (const UnitFit& fit : data.fits) {
        put(fit.unit);
        put(fit.tempo);
        put(fit.error_eighths);
    }
    put(static_cast<std::int64_t>(requested_track));
    const UnitSuggestion& suggestion = song_suggestion;
    for (const std::int32_t value : {suggestion.unit, suggestion.tempo, suggestion.durations, suggestion.exact,
                                     suggestion.near, suggestion.triplets, suggestion.off}) {
        put(value);
    }
    for (const std::int64_t points : suggestion.points) {
        put(points);
    }
    put(static_cast<std::int64_t>(data.event_count));
    append_text(data.default_length);
    for (std::size_t i = 0; i < data.event_count; ++i) {
        const ConvertedEvent& event = data.events[i];
        put(kind_code(event.written.kind));
        put(event.written.value);
        put(event.written.suffix);
        put(event.written.ticks);
        put(event.written.rest_ticks);
        put(event.start);
        put(event.line);
        put(event.column);
        put(static_cast<std::int64_t>(event.text.size()));
        append_text(event.text.view());
    }
    return at;
}
const std::int32_t* qormml_data_numbers() { return qormml::data_numbers.data(); }
const char* qormml_data_texts() { return qormml::data_texts.data(); }
std::size_t qormml_data_texts_size() { return qormml::data_text_size; }

// After a run that converted its song: its MIDI file, timing 0 the song's
// own ticks and 1 the MML's written lengths, `all_tracks` 0 track 0 alone
// and 1 every loaded track; returns its size, 0 after a refusal.
std::size_t qormml_midi(int timing, int all_tracks)
{
    using namespace qormml;
    if (last_status != 0) {
        return 0;
    }
    return write_midi_file(timing == 0 ? MidiTiming::ticks : MidiTiming::written,
                           all_tracks == 0 ? MidiTracks::first : MidiTracks::all, midi_buffer);
}
const std::uint8_t* qormml_midi_data() { return qormml::midi_buffer.data(); }

const char* qormml_stdout_data() { return qormml::song.console.captured().data(); }
std::size_t qormml_stdout_size() { return qormml::song.console.captured().size(); }
const char* qormml_stderr_data() { return qormml::standard_error.data(); }
std::size_t qormml_stderr_size() { return qormml::standard_error.size(); }
// 1 when the command would have written an MML file, 0 when it writes none.
int qormml_has_mml() { return qormml::mml_created ? 1 : 0; }
const char* qormml_mml_data() { return qormml::song.mml.captured().data(); }
std::size_t qormml_mml_size() { return qormml::song.mml.captured().size(); }
const char* qormml_mml_name() { return qormml::mml_file_in_folder.c_str(); }

} // extern "C"
