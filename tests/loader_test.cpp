// Loading a song from its bytes: the signature checks, the header, the track
// table, the slots, and every way a file can be refused.

#include "support/console_text.hpp"
#include "support/in_process.hpp"

#include "driver/messages.hpp"
#include "song/track_cursor.hpp"

#include "support/case_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace qormml;
using songs::Bytes;
using songs::Layout;

using harness::line;

Bytes with_signature(std::string_view signature, Bytes rest = {})
{
    Bytes file(signature.begin(), signature.end());
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

Bytes valid_song()
{
    return songs::song_file({songs::track(100, 1, {0x3C, 0x18, 0xFF}), songs::track(90, 2, {0xFF})});
}

Bytes valid_song_tail()
{
    const Bytes song = valid_song();
    return Bytes(song.begin() + 3, song.end());
}

Bytes cut(Bytes file, std::size_t size)
{
    file.resize(size);
    return file;
}

Layout words(std::vector<std::pair<std::size_t, std::uint16_t>> values)
{
    Layout layout;
    layout.words = std::move(values);
    return layout;
}

struct RefusalCase : harness::NamedCase {
    Bytes file;
    const messages::ConsoleText* message;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, PrintsItsOneLineAndGoesNoFurther)
{
    EXPECT_EQ(harness::refusal_of(GetParam().file), line(*GetParam().message));
}

const Bytes good_track = songs::track(100, 1, {0x3C, 0x18, 0xFF});

INSTANTIATE_TEST_SUITE_P(
    Loader, Refusal,
    ::testing::Values(
        RefusalCase{"empty file", {}, &messages::not_a_qor_file},
        RefusalCase{"one byte", with_signature("Q"), &messages::not_a_qor_file},
        RefusalCase{"two bytes", with_signature("Qc"), &messages::not_a_qor_file},
        RefusalCase{"first byte wrong", with_signature("Xar", valid_song_tail()), &messages::not_a_qor_file},
        RefusalCase{"last byte wrong", with_signature("Qax", valid_song_tail()), &messages::not_a_qor_file},
        RefusalCase{"lower-case q", with_signature("qcr", valid_song_tail()), &messages::not_a_qor_file},
        RefusalCase{"old type", with_signature("Qbr", valid_song_tail()), &messages::old_type_file},
        RefusalCase{"old type, nothing after", with_signature("Qbr"), &messages::old_type_file},
        RefusalCase{"ASCII form", with_signature("Qar", valid_song_tail()), &messages::ascii_form_file},
        RefusalCase{"header missing", with_signature("Qcr"), &messages::header_cut_short},
        RefusalCase{"header one byte short", cut(valid_song(), 62), &messages::header_cut_short},
        RefusalCase{"eight tracks", songs::song_file({good_track}, words({{0, 8}})), &messages::too_many_tracks},
        RefusalCase{"eight tracks from both counts", songs::song_file({good_track}, words({{0, 4}, {1, 4}})),
                    &messages::too_many_tracks},
        RefusalCase{"count wrapping to 65535", songs::song_file({good_track}, words({{0, 0xFFFF}, {1, 0}})),
                    &messages::too_many_tracks},
        RefusalCase{"track 0 of 6801 bytes", songs::song_file({good_track}, words({{4, 6801}})),
                    &messages::track_too_long},
        RefusalCase{"track 2 of 65535 bytes", songs::song_file({good_track, good_track, good_track}, words({{6, 0xFFFF}})),
                    &messages::track_too_long},
        RefusalCase{"file ends inside track 0", cut(songs::song_file({good_track}), 63 + 12),
                    &messages::tracks_cut_short},
        RefusalCase{"file ends inside track 1", cut(valid_song(), valid_song().size() - 1),
                    &messages::tracks_cut_short},
        RefusalCase{"leading blocks reach past the end", songs::song_file({good_track}, words({{26, 0xFFFF}})),
                    &messages::tracks_cut_short},
        RefusalCase{"no tracks", songs::song_file({}), &messages::no_end_byte},
        RefusalCase{"track 0 shorter than its header", songs::song_file({Bytes{100, 1, 0, 0, 0}}),
                    &messages::no_end_byte},
        RefusalCase{"track 0 of its header alone", songs::song_file({songs::track(100, 1, {})}),
                    &messages::no_end_byte},
        RefusalCase{"no end byte", songs::single_track_song({0x3C, 0x18, 0x80, 0x04}), &messages::no_end_byte},
        RefusalCase{"0xFF only as a parameter", songs::single_track_song({0x87, 0xFF}), &messages::no_end_byte},
        RefusalCase{"0xFF only inside a length", songs::single_track_song({0x3C, 0xFF, 0x10}),
                    &messages::no_end_byte},
        RefusalCase{"length field cut by the track's end", songs::single_track_song({0x3C, 0xFF}),
                    &messages::no_end_byte},
        RefusalCase{"end byte only in track 1", songs::song_file({songs::track(1, 1, {0x3C, 0x18}), good_track}),
                    &messages::no_end_byte}),
    harness::NameByWhat());

struct AcceptanceCase : harness::NamedCase {
    Bytes file;
    std::size_t track_zero_at; // where track 0 begins in the file
    std::size_t end_offset;    // of its end byte
};

class Acceptance : public ::testing::TestWithParam<AcceptanceCase> {};

// Loaded without a word, and slot 0 holds track 0 as the file has it at its
// place, for as many bytes as the header gives it.
TEST_P(Acceptance, LoadsTrackZeroFromItsPlace)
{
    const AcceptanceCase& c = GetParam();
    ASSERT_EQ(harness::refusal_of(c.file), "");
    const std::size_t length = std::size_t{c.file[3 + 8]} | std::size_t{c.file[3 + 9]} << 8;
    ASSERT_LE(c.track_zero_at + length, c.file.size());
    EXPECT_EQ(song.track_length, length);
    const auto track_zero = c.file.begin() + static_cast<std::ptrdiff_t>(c.track_zero_at);
    EXPECT_TRUE(std::equal(track_zero, track_zero + static_cast<std::ptrdiff_t>(length), song.slots[0].begin()));
    EXPECT_EQ(song.cursor.end(), c.end_offset);
}

Bytes full_track()
{
    Bytes events(6800 - 10, 0x3C); // 3C FF 00, then 3C 3C ...: notes
    events[1] = 0xFF;
    events[2] = 0x00;
    events.back() = 0xFF;
    return songs::track(1, 1, events);
}

Bytes with_format(char format)
{
    Layout layout;
    layout.format = format;
    return songs::song_file({good_track}, layout);
}

Bytes with_blocks()
{
    Layout layout;
    layout.blocks = {1, 2, 3, 4, 5, 6, 7, 300};
    return songs::song_file({good_track}, layout);
}

Bytes with_bytes_after()
{
    Bytes file = songs::song_file({good_track});
    file.insert(file.end(), 1000, 0x42);
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Loader, Acceptance,
    ::testing::Values(
        AcceptanceCase{"no leading blocks, track 0 right after the header", songs::song_file({good_track}), 63, 12},
        AcceptanceCase{"leading blocks skipped", with_blocks(), 63 + 328, 12},
        AcceptanceCase{"middle byte c", with_format('c'), 63, 12},
        AcceptanceCase{"middle byte A", with_format('A'), 63, 12},
        AcceptanceCase{"middle byte B", with_format('B'), 63, 12},
        AcceptanceCase{"middle byte 0", with_format('\0'), 63, 12},
        AcceptanceCase{"middle byte FF", with_format('\xFF'), 63, 12},
        AcceptanceCase{"middle byte r", with_format('r'), 63, 12},
        AcceptanceCase{"middle byte Q", with_format('Q'), 63, 12},
        AcceptanceCase{"track count taken modulo 65536", songs::song_file({good_track}, words({{0, 0xFFFF}, {1, 2}})),
                       63, 12},
        AcceptanceCase{"bytes after the last track ignored", with_bytes_after(), 63, 12},
        AcceptanceCase{"seven full tracks of 6800 bytes", songs::song_file(std::vector<Bytes>(7, full_track())), 63,
                       6799}),
    harness::NameByWhat());

TEST(Loader, SkipsTheLeadingBlocksAndFillsOneSlotPerTrack)
{
    const Bytes track1 = songs::track(7, 8, {0x80, 0x30, 0xFF});
    const Bytes track2 = songs::track(9, 10, {0x87, 0x40, 0xFF, 0xFF});
    Layout layout;
    layout.blocks = {1, 2, 3, 4, 5, 6, 7, 300};
    layout.words = {{0, 1}, {1, 2}}; // the two counts add up
    ASSERT_EQ(harness::refusal_of(songs::song_file({good_track, track1, track2}, layout)), "");

    EXPECT_TRUE(std::equal(good_track.begin(), good_track.end(), song.slots[0].begin()));
    EXPECT_TRUE(std::equal(track1.begin(), track1.end(), song.slots[1].begin()));
    EXPECT_TRUE(std::equal(track2.begin(), track2.end(), song.slots[2].begin()));
    // The rest of each slot, and the unused slots, stay zero.
    EXPECT_TRUE(std::all_of(song.slots[0].begin() + static_cast<std::ptrdiff_t>(good_track.size()),
                            song.slots[0].end(), [](auto b) { return b == 0; }));
    for (std::size_t slot = 3; slot < track_slot_count; ++slot) {
        EXPECT_TRUE(std::all_of(song.slots[slot].begin(), song.slots[slot].end(), [](auto b) { return b == 0; }));
    }
    EXPECT_EQ(song.track_length, good_track.size());
}

TEST(Loader, LeavesZerosPastTrackZeroOverALongerSongLoadedBefore)
{
    Bytes long_events;
    for (int note = 0; note < 1000; ++note) {
        long_events.insert(long_events.end(), {0x3C, 0x18});
    }
    long_events.push_back(0xFF);
    ASSERT_EQ(harness::refusal_of(songs::single_track_song(long_events)), "");
    load_song_bytes(songs::song_file({good_track})); // no reset in between
    EXPECT_TRUE(std::all_of(song.slots[0].begin() + static_cast<std::ptrdiff_t>(good_track.size()),
                            song.slots[0].end(), [](auto b) { return b == 0; }));
}

TEST(Loader, FindsTheEndByteByTheConversionGrammar)
{
    struct Case {
        Bytes events;
        std::size_t end_offset;
    };
    const Case cases[] = {
        {{0xFF}, 10},
        {{0x3C, 0x18, 0xFF}, 12},
        {{0x3C, 0xFF, 0xFF, 0x00, 0xFF}, 14},   // a 510-tick length is no end
        {{0x87, 0xFF, 0xFF}, 12},               // neither is a parameter 0xFF
        {{0x85, 0xFF, 0x86, 0xFF, 0xFF}, 14},
        {{0x90, 0xFF, 0x05, 0x62, 0x00, 0xFF}, 15}, // unconverted events take lengths
        {{0xFF, 0x3C}, 10},                      // what follows the end byte is not read
    };
    for (const Case& c : cases) {
        ASSERT_EQ(harness::refusal_of(songs::single_track_song(c.events)), "") << testing::PrintToString(c.events);
        EXPECT_EQ(song.cursor.end(), c.end_offset) << testing::PrintToString(c.events);
    }
}

TEST(Loader, EveryCutOfAValidSongIsLoadedOrRefused)
{
    const Bytes file = valid_song();
    for (std::size_t size = 0; size <= file.size(); ++size) {
        const std::string refusal = harness::refusal_of(cut(file, size));
        if (size == file.size()) {
            EXPECT_EQ(refusal, "") << "the whole file";
        } else {
            EXPECT_NE(refusal, "") << "cut to " << size << " bytes";
        }
    }
}

} // namespace
