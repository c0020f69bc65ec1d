// The in-memory conversion of songs of the largest size the format allows,
// each with another mix of events: loading (with all its checks), analysis
// and writing, console and MML in memory.

#include "song/event_stream.hpp"
#include "support/in_process.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace qormml;

void convert(benchmark::State& state, const songs::Bytes& file)
{
    std::size_t event_bytes = 0;
    for (auto _ : state) {
        const harness::Conversion result = harness::convert(file);
        benchmark::DoNotOptimize(result.mml.data());
        event_bytes = song.end_offset + 1 - first_event_offset;
    }
    state.counters["event_bytes"] = static_cast<double>(event_bytes);
    // Time per event byte of track 0, both passes and the loader included.
    state.counters["per_event_byte"] = benchmark::Counter(
        static_cast<double>(event_bytes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    for (const songs::NamedSong& named : songs::full_size_songs()) {
        benchmark::RegisterBenchmark(named.name, convert, named.bytes);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
