// The whole command, run as a user runs it: exact console bytes, exit status
// and the files it leaves behind.

#include "support/console_text.hpp"
#include "support/locales.hpp"
#include "support/run_program.hpp"
#include "support/small_song.hpp"

#include "driver/messages.hpp"
#include "song_builder.hpp"

#include "support/case_name.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace {

using namespace qormml;
using harness::Snapshot;
namespace fs = std::filesystem;

using harness::text;
using harness::write_file;

using harness::line;

const std::string banner = harness::banner();
const std::string& abnormal = harness::abnormal_termination;

// A small song and everything a run on it shows and writes.
const std::string& song = harness::small_song;
const std::string& dialogue = harness::small_song_dialogue;
const std::string& mml = harness::small_song_mml;

struct CliCase : harness::NamedCase {
    std::function<void(const fs::path&)> setup; // lays out the folder
    std::vector<std::string> arguments;
    const char* run_in; // the working folder, relative to the laid-out one
    int status;
    std::string out;
    std::string err;
    Snapshot created; // files the run adds or changes; all else stays as it was
    // Why the case cannot be run against the Windows build, if it cannot.
    const char* not_on_windows = nullptr;
    // Why the case means something against the Windows build alone, if it
    // does; and the locale a run of the Windows build has, which gives it
    // its ANSI code page (support/locales.hpp).
    const char* windows_only = nullptr;
    const char* windows_locale = nullptr;
};

class Cli : public ::testing::TestWithParam<CliCase> {};

TEST_P(Cli, Run)
{
    const CliCase& c = GetParam();
    const bool windows = harness::testing_windows_build();
    if (c.not_on_windows != nullptr && windows) {
        GTEST_SKIP() << c.not_on_windows;
    }
    if (c.windows_only != nullptr && !windows) {
        GTEST_SKIP() << c.windows_only;
    }
    harness::ChildSetup locale;
    if (c.windows_locale != nullptr && windows) {
        if (!harness::locales_missing().empty()) {
            GTEST_SKIP() << harness::locales_missing();
        }
        locale = harness::in_locale(c.windows_locale);
    }
    harness::TempDir dir;
    c.setup(dir.path());
    Snapshot expected = harness::snapshot(dir.path());
    for (const auto& [name, bytes] : c.created) {
        expected[name] = bytes;
    }

    const auto run = harness::run_qormml(dir.path() / c.run_in, c.arguments, locale);

    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(harness::snapshot(dir.path()), expected);
}

const auto just_song = [](const fs::path& dir) { write_file(dir / "song.QOR", song); };

INSTANTIATE_TEST_SUITE_P(
    Command, Cli,
    ::testing::Values(
        CliCase{"no argument", [](const fs::path&) {}, {}, ".", 3, banner + line(messages::usage), abnormal, {}},
        CliCase{"name without extension", just_song, {"song"}, ".", 0, dialogue, "", {{"song.MML", mml}}},
        CliCase{"replaces an existing MML file",
                [](const fs::path& dir) {
                    write_file(dir / "song.QOR", song);
                    write_file(dir / "song.MML", "old text, longer than the new one will be........................");
                },
                {"song"}, ".", 0, dialogue, "", {{"song.MML", mml}}},
        CliCase{"other extension cut at the dot", [](const fs::path& dir) { write_file(dir / "song.dat", song); },
                {"song.dat"}, ".", 0, dialogue, "", {{"song.MML", mml}}},
        CliCase{"trailing dot opened unchanged", [](const fs::path& dir) { write_file(dir / "song.", song); },
                {"song."}, ".", 0, dialogue, "", {{"song.MML", mml}},
                "Windows drops a trailing dot from a file name: there song. names the file song"},
        CliCase{"cut at the first of several dots",
                [](const fs::path& dir) { write_file(dir / "my.song.QOR", song); }, {"my.song.QOR"}, ".", 0,
                dialogue, "", {{"my.MML", mml}}},
        CliCase{"second argument gets .MML", [](const fs::path& dir) { write_file(dir / "song.dat", song); },
                {"song.dat", "out"}, ".", 0, dialogue, "", {{"out.MML", mml}}},
        CliCase{"second argument with a dot unchanged", just_song, {"song", "x.mml"}, ".", 0, dialogue, "",
                {{"x.mml", mml}}},
        CliCase{"third argument ignored", just_song, {"song", "x.mml", "whatever"}, ".", 0, dialogue, "",
                {{"x.mml", mml}}},
        CliCase{"dot in the directory part",
                [](const fs::path& dir) {
                    fs::create_directory(dir / "work");
                    write_file(dir / "song", song);
                },
                {"../song"}, "work", 0, dialogue, "", {{"work/.MML", mml}}},
        CliCase{"empty first argument", [](const fs::path& dir) { write_file(dir / ".QOR", song); }, {""}, ".", 0,
                dialogue, "", {{".MML", mml}}},
        CliCase{"MML file into another folder",
                [](const fs::path& dir) {
                    fs::create_directory(dir / "out");
                    write_file(dir / "song.QOR", song);
                },
                {"song", "out/tune"}, ".", 0, dialogue, "", {{"out/tune.MML", mml}}},
        CliCase{"missing song file", [](const fs::path&) {}, {"song"}, ".", 3,
                banner + line(messages::song_not_found), abnormal, {}},
        CliCase{"missing song file with extension", just_song, {"song.QRR"}, ".", 3,
                banner + line(messages::song_not_found), abnormal, {}},
        CliCase{"old type song", [](const fs::path& dir) { write_file(dir / "song.QOR", "Qbr" + song.substr(3)); },
                {"song"}, ".", 3, banner + line(messages::old_type_file), abnormal, {}},
        CliCase{"not a song", [](const fs::path& dir) { write_file(dir / "song.QOR", "MThd"); }, {"song"}, ".", 3,
                banner + line(messages::not_a_qor_file), abnormal, {}},
        CliCase{"song without an end byte",
                [](const fs::path& dir) { write_file(dir / "song.QOR", text(songs::single_track_song({0x3C, 0x18}))); },
                {"song"}, ".", 3, banner + line(messages::no_end_byte), abnormal, {}},
        CliCase{"MML name is a folder",
                [](const fs::path& dir) {
                    write_file(dir / "song.QOR", song);
                    fs::create_directory(dir / "song.MML");
                },
                {"song"}, ".", 3, banner + harness::cannot_create("song.MML", "Is a directory"), abnormal, {}},
        CliCase{"MML name with a trailing slash", just_song, {"song", "x.MML/"}, ".", 3,
                banner + harness::cannot_create("x.MML/", "Is a directory"), abnormal, {}, "a Linux name"},
        CliCase{"MML name of a file with a trailing slash", just_song, {"song", "song.QOR/"}, ".", 3,
                banner + harness::cannot_create("song.QOR/", "Not a directory"), abnormal, {}, "a Linux name"},
        CliCase{"MML name inside a file", just_song, {"song", "song.QOR/x.MML"}, ".", 3,
                banner + harness::cannot_create("song.QOR/x.MML", "Not a directory"), abnormal, {}, "a Linux name"},
        CliCase{"MML name longer than a file name may be", just_song, {"song", std::string(252, 'm') + ".MML"}, ".",
                3, banner + harness::cannot_create(std::string(252, 'm') + ".MML", "File name too long"), abnormal,
                {}},
        CliCase{"an MML file in another folder replaced, by its absolute name",
                [](const fs::path& dir) {
                    fs::create_directory(dir / "out");
                    write_file(dir / "song.QOR", song);
                    write_file(dir / "out" / "tune.MML", "old text");
                },
                {"song", "/proc/self/cwd/out/tune.MML"}, ".", 0, dialogue, "", {{"out/tune.MML", mml}},
                "no /proc on Windows"},
        CliCase{"MML folder missing", just_song, {"song", "nowhere/x.mml"}, ".", 3,
                banner + harness::cannot_create("nowhere/x.mml", "No such file or directory"), abnormal, {}},
        CliCase{"song file that is a folder", [](const fs::path& dir) { fs::create_directory(dir / "song.QOR"); },
                {"song"}, ".", 3, banner + harness::unreadable_song("song.QOR", "Is a directory"), abnormal, {},
                "Windows gives its own reason"},
        CliCase{"song file with extension .MML", [](const fs::path& dir) { write_file(dir / "song.MML", song); },
                {"song.MML"}, ".", 3, banner + line(messages::mml_is_song_file), abnormal, {}},
        CliCase{"the same name twice", just_song, {"song", "song.QOR"}, ".", 3,
                banner + line(messages::mml_is_song_file), abnormal, {}},
        CliCase{"the song by another path",
                [](const fs::path& dir) {
                    fs::create_directory(dir / "sub");
                    write_file(dir / "song.QOR", song);
                },
                {"song", "sub/../song.QOR"}, ".", 3, banner + line(messages::mml_is_song_file), abnormal, {}},
        CliCase{"the song through a symbolic link",
                [](const fs::path& dir) {
                    write_file(dir / "song.QOR", song);
                    fs::create_symlink("song.QOR", dir / "link.mml");
                },
                {"song", "link.mml"}, ".", 3, banner + line(messages::mml_is_song_file), abnormal, {}},
        CliCase{"the song through a hard link",
                [](const fs::path& dir) {
                    write_file(dir / "song.QOR", song);
                    fs::create_hard_link(dir / "song.QOR", dir / "hard.mml");
                },
                {"song", "hard.mml"}, ".", 3, banner + line(messages::mml_is_song_file), abnormal, {}},
        CliCase{"write error on the MML file",
                [](const fs::path& dir) {
                    write_file(dir / "song.QOR", song);
                    fs::create_symlink("/dev/full", dir / "full.mml");
                },
                {"song", "full.mml"}, ".", 255,
                dialogue + harness::write_failure("full.mml", "No space left on device", false), "", {},
                "wine shows a link to a Linux device as a file"},
        CliCase{"MML name is another song",
                [](const fs::path& dir) {
                    write_file(dir / "A.QOR", song);
                    write_file(dir / "B.QOR", "Qxr, some other song");
                },
                {"A.QOR", "B.QOR"}, ".", 3, banner + line(messages::mml_name_is_a_song), abnormal, {}},
        CliCase{"MML name is a song of the ASCII form",
                [](const fs::path& dir) {
                    write_file(dir / "song.QOR", song);
                    write_file(dir / "song.MML", "Qar");
                },
                {"song"}, ".", 3, banner + line(messages::mml_name_is_a_song), abnormal, {}},
        CliCase{"an existing file that only starts like a song is replaced",
                [](const fs::path& dir) {
                    write_file(dir / "song.QOR", song);
                    write_file(dir / "song.MML", "Qr");
                },
                {"song"}, ".", 0, dialogue, "", {{"song.MML", mml}}},
        CliCase{"symbolic link as the MML name: its file replaced, the link kept",
                [](const fs::path& dir) {
                    write_file(dir / "song.QOR", song);
                    fs::create_directory(dir / "real");
                    write_file(dir / "real" / "tune.mml", "old text");
                    fs::create_symlink("real/tune.mml", dir / "link.mml");
                },
                {"song", "link.mml"}, ".", 0, dialogue, "", {{"real/tune.mml", mml}},
                "wine has no symbolic links"},
        CliCase{"symbolic link to nothing as the MML name: the file it names is made",
                [](const fs::path& dir) {
                    write_file(dir / "song.QOR", song);
                    fs::create_directory(dir / "real");
                    fs::create_symlink("real/tune.mml", dir / "link.mml");
                },
                {"song", "link.mml"}, ".", 0, dialogue, "", {{"real/tune.mml", mml}},
                "wine has no symbolic links"}),
    harness::NameByWhat());

// Names as Windows has them: outside ASCII under the ANSI code pages 932
// and 1252, long, relative to a drive, or kept for devices. Those that any
// system has run against every build.

CliCase under(const char* locale, CliCase c)
{
    c.windows_locale = locale;
    return c;
}

CliCase windows_only(CliCase c)
{
    c.windows_only = harness::windows_build_only;
    return under(harness::code_page_932, std::move(c));
}

// Windows keeps these for devices, with any extension and in any folder:
// no file can have one, and the run says so before it converts.
CliCase device_name(const char* argument, const char* shown)
{
    return windows_only({argument, just_song, {"song", argument}, ".", 3,
                         banner + harness::cannot_create(shown, "Invalid argument"), abnormal, {}});
}

const auto song_and_old_mml = [](const char* name) {
    return [name](const fs::path& dir) {
        write_file(dir / "song.QOR", song);
        write_file(dir / name, "old text");
    };
};
const auto song_named = [](const char* name) { return [name](const fs::path& dir) { write_file(dir / name, song); }; };

// Longer as a whole than the plain form of a Windows path may be (260).
const std::string deep_folder = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');

INSTANTIATE_TEST_SUITE_P(
    Windows, Cli,
    ::testing::Values(
        // The narrow command line is the code page's best fit of the wide one.
        under(harness::code_page_1252, {"fullwidth A under 1252 is not A", song_and_old_mml("A.MML"),
                                        {"song", "Ａ.MML"}, ".", 0, dialogue, "", {{"Ａ.MML", mml}}}),
        under(harness::code_page_932, {"cafe with an accent under 932 is not cafe", song_and_old_mml("cafe.MML"),
                                       {"song", "café.MML"}, ".", 0, dialogue, "", {{"café.MML", mml}}}),
        under(harness::code_page_932,
              {"a Japanese song name", song_named("曲.QOR"), {"曲"}, ".", 0, dialogue, "", {{"曲.MML", mml}}}),
        under(harness::code_page_932,
              {"a Japanese song name updates its MML file",
               [](const fs::path& dir) {
                   write_file(dir / "曲.QOR", song);
                   write_file(dir / "曲.MML", "old text");
               },
               {"曲"}, ".", 0, dialogue, "", {{"曲.MML", mml}}}),
        under(harness::code_page_932, {"a letter whose second byte is a backslash in 932", song_named("表.QOR"),
                                       {"表"}, ".", 0, dialogue, "", {{"表.MML", mml}}}),
        under(harness::code_page_932, {"a Japanese song name twice", song_named("曲.QOR"), {"曲.QOR", "曲.QOR"}, ".", 3,
                                       banner + line(messages::mml_is_song_file), abnormal, {}}),
        under(harness::code_page_932, {"a song and its MML file in a folder deep down",
                                       [](const fs::path& dir) {
                                           fs::create_directories(dir / deep_folder);
                                           write_file(dir / deep_folder / "song.QOR", song);
                                       },
                                       {deep_folder + "/song"}, ".", 0, dialogue, "",
                                       {{deep_folder + "/song.MML", mml}}}),
        // The console shows names in code page 932, and what it cannot show
        // as the manual says.
        windows_only({"a Japanese name on the console", just_song, {"song", "曲/x.MML"}, ".", 3,
                      banner + harness::cannot_create("\x8B\xC8/x.MML", "No such file or directory"), abnormal, {}}),
        windows_only({"a name that code page 932 cannot show", just_song, {"song", "café/x.MML"}, ".", 3,
                      banner + harness::cannot_create("caf<U+00E9>/x.MML", "No such file or directory"), abnormal,
                      {}}),
        device_name("NUL", "NUL.MML"), device_name("CON.MML", "CON.MML"), device_name("AUX.MML", "AUX.MML"),
        device_name("COM1.MML", "COM1.MML"), device_name("COM9.MML", "COM9.MML"),
        device_name("sub/nul.txt", "sub/nul.txt"),
        // A device asked for by its name in the device namespace is written.
        windows_only({"the null device by its device name", just_song, {"song", "\\\\.\\NUL"}, ".", 0, dialogue, "",
                      {}}),
        windows_only({"a name relative to a drive", just_song, {"song", "Z:A.MML"}, ".", 0, dialogue, "",
                      {{"A.MML", mml}}})),
    harness::NameByWhat());

} // namespace
