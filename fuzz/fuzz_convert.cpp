// Fuzz target: one whole conversion of the input bytes, in memory. The bytes
// are the song file: signature, header, track table and tracks are loaded and
// checked, then track 0 is analysed and written, console and MML going to
// memory; then the conversion as data, both MIDI files and the sheet music. A refused song
// ends in the linked-in fatal_exit(), which throws back to here instead of
// ending the process.

#include "support/in_process.hpp"

#include "midi/midi_file.hpp"
#include "mml/conversion_data.hpp"
#include "mml/mml_text.hpp"
#include "notation/musicxml_file.hpp"

#include <algorithm>
#include <array>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace {
constexpr std::string_view last_line = "</score-partwise>\n";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qormml;
    harness::Conversion result;
    try {
        result = harness::convert(std::span<const std::uint8_t>(data, size));
    } catch (const harness::FatalExit&) {
        return 0; // refused, as it should be for most inputs
    }
    // The MML text fits the buffer it is kept in until the end, with no
    // need to empty it.
    if (result.mml.size() > longest_mml_file) {
        __builtin_trap();
    }
    // Every MML line is whole, "Play:" ... ";" CR LF, and nothing follows
    // the last one.
    const std::string_view mml = result.mml;
    for (std::size_t start = 0; start < mml.size();) {
        const std::size_t end = mml.find("\r\n", start);
        if (end == std::string_view::npos || mml.compare(start, 5, "Play:") != 0 || mml[end - 1] != ';' ||
            mml.substr(start, end - start).find_first_of("\r\n") != std::string_view::npos) {
            __builtin_trap();
        }
        start = end + 2;
    }

    // The data's events are the MML body's texts, and the MIDI files fit.
    static ConversionData described;
    describe_conversion(described);
    std::size_t texts = 0;
    for (std::size_t i = 0; i < described.event_count; ++i) {
        texts += described.events[i].text.size();
    }
    if (texts > mml.size()) {
        __builtin_trap();
    }
    static std::array<std::uint8_t, midi_file_bound> midi;
    for (const MidiTiming timing : {MidiTiming::ticks, MidiTiming::written}) {
        for (const MidiTracks tracks : {MidiTracks::first, MidiTracks::all}) {
            if (write_midi_file(timing, tracks, midi) == 0) {
                __builtin_trap();
            }
        }
    }
    // The sheet music of every track is a document of at least track 0's
    // part, whole to its last line, however long.
    struct DocumentEnd final : MusicXmlSink {
        std::size_t size = 0;
        std::array<char, last_line.size()> last{}; // the document's last bytes
        void take(std::string_view text) noexcept override
        {
            size += text.size();
            const auto kept = static_cast<std::ptrdiff_t>(std::min(text.size(), last.size()));
            std::copy(last.begin() + kept, last.end(), last.begin());
            std::copy(text.end() - kept, text.end(), last.end() - kept);
        }
    } document;
    if (write_musicxml_file(MidiTracks::all, document) == 0 || document.size < last_line.size() ||
        std::string_view(document.last.data(), document.last.size()) != last_line) {
        __builtin_trap();
    }
    static_cast<void>(suggest_unit());

    // Every other track read through the passes, as the page converts it,
    // whether or not it ends in an end byte; then the song as it was.
    for (std::size_t track = 1; track < loaded_track_count(); ++track) {
        static_cast<void>(bring_track(track));
        static_cast<void>(suggest_unit());
        describe_conversion(described);
    }
    if (!bring_track(0)) {
        __builtin_trap();
    }
    return 0;
}
