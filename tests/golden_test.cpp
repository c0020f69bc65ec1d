// Whole runs kept as files: for each case, tests/golden/NAME/ holds the song
// it starts from (song.QOR), the command line (command), and what the run
// must leave: stdout and stderr (exact bytes, CP932 with CR LF), status, and
// every file the run writes, under out/.
//
// After a deliberate change in behaviour, rewrite them with
//   QORMML_UPDATE_GOLDEN=1 ctest --test-dir build -R Golden
// and review the change with git diff (iconv -f CP932 -t UTF-8 for stdout).

#include "support/case_name.hpp"
#include "support/run_program.hpp"

#include "song_builder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace qormml;
using songs::Bytes;
namespace fs = std::filesystem;

// Named by its folder in tests/golden.
struct GoldenCase : harness::NamedCase {
    Bytes song; // written as song.QOR
    std::vector<std::string> arguments;
};

songs::Bytes read_bytes(const fs::path& file)
{
    const std::string bytes = harness::read_file(file);
    return {bytes.begin(), bytes.end()};
}

// A longer track: several lines, every kind of event, octave jumps, 0-tick
// notes and a 0xFF parameter that puts the analysis out of step.
Bytes mixed_track()
{
    Bytes events{0x87, 0x60, 0x85, 0x02};
    for (std::uint8_t note = 0x24; note < 0x54; note += 5) {
        events.insert(events.end(), {note, 0x1A, 0x80, 0x04, static_cast<std::uint8_t>(note + 12), 0x34});
    }
    events.insert(events.end(), {0x3C, 0x00, 0x80, 0x00, 0x62, 0x30, 0x80, 0x30, 0x90, 0xFF, 0x10});
    events.insert(events.end(), {0x00, 0x18, 0x61, 0xFF, 0xFF, 0x20, 0x87, 0x00, 0x86, 0xFF});
    for (int i = 0; i < 20; ++i) {
        events.insert(events.end(), {0x40, 0x0D, 0x43, 0x4E, 0x80, 0x40});
    }
    events.insert(events.end(), {0x87, 0xFF, 0x3C, 0x30, 0xFF});
    return events;
}

const GoldenCase golden_cases[] = {
    {"twinkle", read_bytes(fs::path(QORMML_SOURCE_DIR) / "examples" / "TWINKLE.QOR"), {"song"}},
    {"worked_example", songs::worked_example_song(songs::worked_example_events()), {"song"}},
    {"mixed", songs::song_file({songs::track(80, 12, mixed_track()), songs::track(1, 1, {0xFF})}), {"song.QOR", "mixed"}},
    {"empty_track", songs::single_track_song({0xFF}), {"song"}},
    {"old_type", [] {
         songs::Layout layout;
         layout.format = 'b';
         return songs::song_file({songs::track(1, 1, {0xFF})}, layout);
     }(),
     {"song"}},
    {"no_argument", songs::single_track_song({0xFF}), {}},
};

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, RunMatchesItsFiles)
{
    const GoldenCase& c = GetParam();
    const fs::path expected_dir = fs::path(QORMML_SOURCE_DIR) / "tests" / "golden" / c.what;
    harness::TempDir dir;
    const std::string song(c.song.begin(), c.song.end());
    harness::write_file(dir.path() / "song.QOR", song);

    const auto run = harness::run_qormml(dir.path(), c.arguments);
    harness::Snapshot written = harness::snapshot(dir.path());
    written.erase("song.QOR");

    std::string command = "qormml";
    for (const std::string& argument : c.arguments) {
        command += " " + argument;
    }
    command += "\n";

    if (std::getenv("QORMML_UPDATE_GOLDEN") != nullptr) {
        fs::remove_all(expected_dir);
        fs::create_directories(expected_dir);
        harness::write_file(expected_dir / "song.QOR", song);
        harness::write_file(expected_dir / "command", command);
        harness::write_file(expected_dir / "stdout", run.out);
        harness::write_file(expected_dir / "stderr", run.err);
        harness::write_file(expected_dir / "status", std::to_string(run.status) + "\n");
        for (const auto& [name, bytes] : written) {
            fs::create_directories(expected_dir / "out");
            harness::write_file(expected_dir / "out" / name, bytes);
        }
        GTEST_SKIP() << "rewrote " << expected_dir;
    }

    ASSERT_TRUE(fs::is_directory(expected_dir)) << expected_dir << " missing: run with QORMML_UPDATE_GOLDEN=1";
    EXPECT_EQ(harness::read_file(expected_dir / "song.QOR"), song);
    EXPECT_EQ(harness::read_file(expected_dir / "command"), command);
    EXPECT_EQ(run.out, harness::read_file(expected_dir / "stdout"));
    EXPECT_EQ(run.err, harness::read_file(expected_dir / "stderr"));
    EXPECT_EQ(std::to_string(run.status) + "\n", harness::read_file(expected_dir / "status"));
    // git keeps no empty folder: a case that writes nothing has no out/.
    const fs::path expected_out = expected_dir / "out";
    EXPECT_EQ(written, fs::exists(expected_out) ? harness::snapshot(expected_out) : harness::Snapshot{});
}

INSTANTIATE_TEST_SUITE_P(Runs, Golden, ::testing::ValuesIn(golden_cases), harness::NameByWhat());

} // namespace
