// A song cut short at every length, converted by the real binary: every cut
// is refused with one message line and status 3, writes no MML file and
// leaves the song file as it was; only the whole song converts.

#include "support/console_text.hpp"
#include "support/run_program.hpp"

#include "driver/messages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

using namespace qormml;
namespace fs = std::filesystem;

bool is_refusal_line(const std::string& text)
{
    return std::any_of(std::begin(messages::all_texts), std::end(messages::all_texts), [&](const auto& message) {
        return text == harness::line(message);
    });
}

TEST(Truncation, EveryCutOfTheExampleSongIsRefusedCleanly)
{
    const std::string song = harness::read_file(fs::path(QORMML_SOURCE_DIR) / "examples" / "TWINKLE.QOR");
    ASSERT_GT(song.size(), 100U);
    const std::string banner = harness::banner();

    for (std::size_t size = 0; size <= song.size(); ++size) {
        harness::TempDir dir;
        const std::string cut = song.substr(0, size);
        harness::write_file(dir.path() / "song.QOR", cut);

        const auto run = harness::run_qormml(dir.path(), {"song"});

        EXPECT_EQ(harness::read_file(dir.path() / "song.QOR"), cut) << size;
        if (size == song.size()) {
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(fs::exists(dir.path() / "song.MML"));
            continue;
        }
        EXPECT_EQ(run.status, 3) << size << ", standard error: " << run.err;
        ASSERT_EQ(run.out.substr(0, banner.size()), banner) << size;
        EXPECT_TRUE(is_refusal_line(run.out.substr(banner.size()))) << size;
        EXPECT_EQ(run.err, harness::abnormal_termination) << size;
        EXPECT_EQ(harness::snapshot(dir.path()).size(), 1U) << size << ": nothing but the song";
    }
}

} // namespace
