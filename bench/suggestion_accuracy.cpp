// How often the suggested eighth is the one a song was written with, by kind
// of song, beside the vote's choice and the best fit's:
//   suggestion_accuracy [SONGS_PER_KIND [SEED]]
// Songs come from tests/support/written_songs.hpp, the eighths 13 to 25 in
// turn. A song with triplets, which no eighth writes exactly, counts as
// right for an eighth whose fit error is no greater than its own eighth's.

#include "mml/conversion_data.hpp"
#include "support/in_process.hpp"
#include "support/written_songs.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qormml;

struct Tally {
    long songs = 0;
    long suggestion = 0;
    long vote = 0;
    long best_fit = 0;
};

// Right for the song: its own eighth, or on a song with triplets one that
// writes it at least as closely.
bool right(std::int32_t unit, const written::WrittenSong& song, const ConversionData& data)
{
    if (unit == song.eighth) {
        return true;
    }
    const auto error = [&](std::int32_t u) { return data.fits[static_cast<std::size_t>(u - smallest_unit)].error_eighths; };
    return song.kind.triplets && error(unit) <= error(song.eighth);
}

std::int32_t best_fit(const ConversionData& data)
{
    std::int32_t best = smallest_unit;
    for (const UnitFit& fit : data.fits) {
        if (fit.error_eighths < data.fits[static_cast<std::size_t>(best - smallest_unit)].error_eighths) {
            best = fit.unit;
        }
    }
    return best;
}

// "| kind | songs | right (percent) | ..." for the suggestion, the vote and
// the best fit.
void print(const char* what, const Tally& tally)
{
    std::printf("| %s | %ld |", what, tally.songs);
    for (const long right : {tally.suggestion, tally.vote, tally.best_fit}) {
        std::printf(" %ld (%.3f %%) |", right, 100.0 * static_cast<double>(right) / static_cast<double>(tally.songs));
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    const long per_kind = argc > 1 ? std::atol(argv[1]) : 2000;
    const auto seed = static_cast<std::uint32_t>(argc > 2 ? std::atol(argv[2]) : 25);
    written::SongWriter writer(seed);
    const auto data = std::make_unique<ConversionData>();
    Tally all;
    std::array<Tally, unit_count> by_eighth{};
    std::vector<std::string> misses;

    std::printf("| kind | songs | suggestion right | vote right | best fit right |\n|---|---|---|---|---|\n");
    for (const written::Kind& kind : written::all_kinds()) {
        Tally tally;
        for (long i = 0; i < per_kind; ++i) {
            const auto eighth = static_cast<std::int32_t>(smallest_unit + i % static_cast<long>(unit_count));
            const written::WrittenSong written = writer.song(kind, eighth);
            harness::convert(written.file);
            describe_conversion(*data);
            const UnitSuggestion suggestion = suggest_unit();
            const bool suggested = right(suggestion.unit, written, *data);
            if (!suggested) {
                misses.push_back(kind.name() + ", song " + std::to_string(i) + ": eighth " + std::to_string(eighth) +
                                 ", suggested " + std::to_string(suggestion.unit) + " (" +
                                 std::to_string(suggestion.durations) + " durations)");
            }
            for (Tally* t : {&tally, &all, &by_eighth[static_cast<std::size_t>(eighth - smallest_unit)]}) {
                ++t->songs;
                t->suggestion += suggested ? 1 : 0;
                t->vote += right(song.unit, written, *data) ? 1 : 0;
                t->best_fit += right(best_fit(*data), written, *data) ? 1 : 0;
            }
        }
        print(kind.name().c_str(), tally);
    }
    print("all", all);
    std::printf("\n| eighth | songs | suggestion right | vote right | best fit right |\n|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < by_eighth.size(); ++i) {
        print(std::to_string(smallest_unit + static_cast<std::int32_t>(i)).c_str(), by_eighth[i]);
    }
    std::printf("\nThe suggestion's misses: %zu\n", misses.size());
    for (const std::string& miss : misses) {
        std::printf("- %s\n", miss.c_str());
    }
    return 0;
}
