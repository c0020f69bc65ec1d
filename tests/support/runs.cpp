#include "support/runs.hpp"

#include "support/other_users.hpp"

#include "song_builder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qormml::harness {

namespace fs = std::filesystem;

namespace {

const songs::Bytes& full_size(const std::string& name)
{
    static const std::vector<songs::NamedSong> all = songs::full_size_songs();
    for (const auto& song : all) {
        if (song.name == name) {
            return song.bytes;
        }
    }
    throw std::invalid_argument(name);
}

} // namespace

Expected expected_for(const std::string& song)
{
    TempDir clean;
    write_file(clean.path() / "song.QOR", song);
    const auto run = run_qormml(clean.path(), {"song.QOR", "out.MML"});
    EXPECT_EQ(run.status, 0);
    return {song, run.out, read_file(clean.path() / "out.MML")};
}

const Expected& changes()
{
    static const Expected expected = expected_for(text(full_size("full-changes")));
    return expected;
}

const Expected& short_notes()
{
    static const Expected expected = expected_for(text(full_size("full-short-notes")));
    return expected;
}

const Expected& small()
{
    static const Expected expected = expected_for(text(songs::worked_example_song(songs::worked_example_events())));
    return expected;
}

void lay_out(const fs::path& dir, const Expected& expected)
{
    write_file(dir / "song.QOR", expected.song);
    write_file(dir / "out.MML", old_mml);
}

Snapshot with_mml(const std::string& song, const std::string& mml)
{
    return {{"song.QOR", song}, {"out.MML", mml}};
}

std::vector<ProgramRun> run_at_once(const fs::path& dir, const std::vector<std::string>& arguments, int count)
{
    TempDir consoles; // each run's own
    std::vector<pid_t> started;
    for (int i = 0; i < count; ++i) {
        const fs::path out = consoles.path() / (std::to_string(i) + ".out");
        const fs::path err = consoles.path() / (std::to_string(i) + ".err");
        started.push_back(start_qormml(dir, arguments, [&] {
            const int out_file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err_file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out_file < 0 || err_file < 0 || dup2(out_file, 1) < 0 || dup2(err_file, 2) < 0) {
                _exit(127);
            }
        }));
    }
    std::vector<ProgramRun> runs;
    for (int i = 0; i < count; ++i) {
        ProgramRun run;
        run.status = wait_for(started[static_cast<std::size_t>(i)]);
        run.out = read_file(consoles.path() / (std::to_string(i) + ".out"));
        run.err = read_file(consoles.path() / (std::to_string(i) + ".err"));
        runs.push_back(run);
    }
    return runs;
}

void stop_at_random_moments(int signal_number, const fs::path& folder, bool unnamed_files, bool in_place)
{
    lay_out(folder, changes());
    const auto start = [&] {
        std::vector<std::string> command =
            in_place ? std::vector<std::string>{binary_for_any_user()} : command_under_test();
        command.insert(command.end(), {"song.QOR", "out.MML"});
        if (in_place) {
            fs::permissions(folder / "out.MML", fs::perms(0666));
            fs::permissions(folder, fs::perms(0555));
        }
        return start_command(folder, command, [in_place] {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            const rlimit no_core{0, 0}; // SIGQUIT and SIGXCPU would leave one
            setrlimit(RLIMIT_CORE, &no_core);
            if (in_place) {
                as_unprivileged_user();
            }
        });
    };
    // The moments span a whole run, measured here.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for(start()), 0);
    const auto run_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::mt19937 random(20261220);
    std::uniform_int_distribution<long> moment_us(0, run_us.count() * 6 / 5);
    int old_kept = 0;
    int left_named = 0;
    constexpr int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        // Cleared by its owner, who needs the folder writable as root does not.
        fs::permissions(folder, fs::perms(0755));
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename() != "song.QOR") {
                fs::remove(entry.path());
            }
        }
        write_file(folder / "out.MML", old_mml);
        const pid_t child = start();
        std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
        kill(child, signal_number);
        wait_for(child);

        Snapshot files = snapshot(folder);
        const std::string result = files["out.MML"];
        ASSERT_TRUE(result == old_mml || result == changes().mml)
            << "round " << round << ": " << result.size() << " bytes, a half file";
        old_kept += result == old_mml ? 1 : 0;
        files.erase("song.QOR");
        files.erase("out.MML");
        if (signal_number == SIGKILL && files.size() == 1 && result == old_mml &&
            files.begin()->first.starts_with(".qormml-") &&
            (unnamed_files ? files.begin()->second == changes().mml
                           : changes().mml.starts_with(files.begin()->second))) {
            ++left_named;
            continue;
        }
        ASSERT_TRUE(files.empty()) << "round " << round << ": a stray file " << files.begin()->first << ", "
                                   << files.begin()->second.size() << " bytes";
    }
    std::printf("%s, of %d runs: %d stopped before the old file was replaced, %d left a named new file\n",
                strsignal(signal_number), rounds, old_kept, left_named);
}

} // namespace qormml::harness
