// The in-memory conversion of songs of the largest size the format allows,
// each with another mix of events: loading (with all its checks), analysis
// and writing, console and MML in memory; and, after such a conversion, the
// conversion as data, the MIDI file in either timing and the sheet music of
// every track.

#include "midi/midi_file.hpp"
#include "mml/conversion_data.hpp"
#include "notation/musicxml_file.hpp"
#include "song/track_cursor.hpp"
#include "support/in_process.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <string>

namespace {

using namespace qormml;

void convert(benchmark::State& state, const songs::Bytes& file)
{
    std::size_t event_bytes = 0;
    for (auto _ : state) {
        const harness::Conversion result = harness::convert(file);
        benchmark::DoNotOptimize(result.mml.data());
        event_bytes = song.cursor.end() + 1 - first_event_offset;
    }
    state.counters["event_bytes"] = static_cast<double>(event_bytes);
    // Time per event byte of track 0, both passes and the loader included.
    state.counters["per_event_byte"] = benchmark::Counter(
        static_cast<double>(event_bytes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void describe(benchmark::State& state, const songs::Bytes& file)
{
    static ConversionData data;
    harness::convert(file);
    for (auto _ : state) {
        describe_conversion(data);
        benchmark::DoNotOptimize(data.event_count);
    }
    state.counters["events"] = static_cast<double>(data.event_count);
}

void midi(benchmark::State& state, const songs::Bytes& file, MidiTiming timing, MidiTracks tracks)
{
    static std::array<std::uint8_t, midi_file_bound> bytes;
    harness::convert(file);
    std::size_t size = 0;
    for (auto _ : state) {
        size = write_midi_file(timing, tracks, bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
}

// Counts what it is given, as the page's copy out costs apart.
struct CountingSink final : MusicXmlSink {
    std::size_t size = 0;
    void take(std::string_view text) noexcept override { size += text.size(); }
};

void musicxml(benchmark::State& state, const songs::Bytes& file)
{
    harness::convert(file);
    CountingSink sink;
    for (auto _ : state) {
        sink.size = 0;
        benchmark::DoNotOptimize(write_musicxml_file(MidiTracks::all, sink));
    }
    state.counters["bytes"] = static_cast<double>(sink.size);
}

} // namespace

int main(int argc, char** argv)
{
    for (const songs::NamedSong& named : songs::full_size_songs()) {
        benchmark::RegisterBenchmark(named.name, convert, named.bytes);
        benchmark::RegisterBenchmark((std::string("describe/") + named.name).c_str(), describe, named.bytes);
        benchmark::RegisterBenchmark((std::string("midi-ticks/") + named.name).c_str(), midi, named.bytes,
                                     MidiTiming::ticks, MidiTracks::all);
        benchmark::RegisterBenchmark((std::string("midi-written/") + named.name).c_str(), midi, named.bytes,
                                     MidiTiming::written, MidiTracks::first);
        benchmark::RegisterBenchmark((std::string("midi-written-all/") + named.name).c_str(), midi, named.bytes,
                                     MidiTiming::written, MidiTracks::all);
        benchmark::RegisterBenchmark((std::string("musicxml-all/") + named.name).c_str(), musicxml, named.bytes);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
