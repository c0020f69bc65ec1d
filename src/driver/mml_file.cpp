#include "driver/mml_file.hpp"

#include "driver/messages.hpp"
#include "driver/refuse.hpp"
#include "driver/song_state.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#ifdef _WIN32
#include <filesystem>
#include <io.h>
#include <system_error>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qormml {

namespace {

#ifdef _WIN32
namespace fs = std::filesystem;

constexpr const char* null_device = "NUL";
constexpr int binary_flag = _O_BINARY;
int process_id() { return _getpid(); }
#else
constexpr const char* null_device = "/dev/null";
constexpr int binary_flag = 0;
int process_id() { return static_cast<int>(getpid()); }
#endif

// A path's folder ("" for the current one) and its file name.
struct PathParts {
    std::string folder;
    std::string name;
};

// Whether a name is a symbolic link, and the file it leads to: "" for a
// link to nothing.
struct Link {
    bool is_link = false;
    std::string target;
};

// True when the two names lead to one file, by any path or link.
bool same_file(const std::string& a, const std::string& b);
Link follow_link(const std::string& path);
PathParts split_path(const std::string& path);
// A file name in a folder as split_path() gives it.
std::string join_path(const std::string& folder, const std::string& name);

#ifdef _WIN32
bool same_file(const std::string& a, const std::string& b)
{
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

Link follow_link(const std::string& path)
{
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) {
        return {};
    }
    std::string target = fs::canonical(path, error).string();
    return {true, error ? std::string() : target};
}

// Drive letters and both separators: the library knows them.
PathParts split_path(const std::string& path)
{
    const fs::path whole(path);
    return {whole.parent_path().string(), whole.filename().string()};
}

std::string join_path(const std::string& folder, const std::string& name)
{
    return (fs::path(folder) / name).string();
}
#else
// The library's own path functions are left out here on purpose: linked
// statically, they cost every run more start-up time than a whole
// conversion takes.

bool same_file(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

Link follow_link(const std::string& path)
{
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        return {};
    }
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return {true, {}};
    }
    Link followed{true, resolved};
    std::free(resolved);
    return followed;
}

PathParts split_path(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {"", path};
    }
    return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)}; // "/x" keeps "/"
}

std::string join_path(const std::string& folder, const std::string& name)
{
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}
#endif

#ifdef _WIN32
// Opens an existing file, sharing it fully, so that looking at the target
// never stops another run from replacing it. A file that another process is
// replacing or holds without sharing refuses for a moment: try again for up
// to a second.
HANDLE open_shared(const std::string& path, DWORD access)
{
    constexpr int tries = 100;
    constexpr DWORD pause_ms = 10;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            return file;
        }
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesA(path.c_str());
        const bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        if (read_only || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) {
            break;
        }
        Sleep(pause_ms);
    }
    return INVALID_HANDLE_VALUE;
}

bool holds_a_song(const std::string& path)
{
    const HANDLE file = open_shared(path, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::array<char, 3> signature{};
    DWORD read = 0;
    const bool song_like = ReadFile(file, signature.data(), signature.size(), &read, nullptr) != 0 &&
                           read == signature.size() && signature[0] == 'Q' && signature[2] == 'r';
    CloseHandle(file);
    return song_like;
}

bool can_write(const std::string& path)
{
    const HANDLE file = open_shared(path, GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}
#else
// True when the file begins with the Qor signature: "Q", any byte, "r".
bool holds_a_song(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::array<char, 3> signature{};
    const bool song_like = std::fread(signature.data(), 1, signature.size(), file) == signature.size() &&
                           signature[0] == 'Q' && signature[2] == 'r';
    std::fclose(file);
    return song_like;
}

// Opens an existing file for writing without truncating it, and closes it
// again: whether the run may replace it.
bool can_write(const std::string& path)
{
    const int descriptor = open(path.c_str(), O_WRONLY);
    if (descriptor < 0) {
        return false;
    }
    close(descriptor);
    return true;
}
#endif

// The name of the new file while it is written, for the signal handler,
// which can use nothing but a fixed buffer. Like the song file's read buffer
// it lives outside the song state, by necessity.
std::array<char, 4096> pending_temp{};
volatile std::sig_atomic_t temp_pending = 0;

extern "C" void remove_temp_and_stop(int signal_number)
{
    if (temp_pending != 0) {
#ifdef _WIN32
        _unlink(pending_temp.data());
#else
        unlink(pending_temp.data());
#endif
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void remember_temp(const std::string& path)
{
    if (path.size() < pending_temp.size()) {
        std::memcpy(pending_temp.data(), path.c_str(), path.size() + 1);
        temp_pending = 1;
    }
}

void forget_temp()
{
    temp_pending = 0;
}

void catch_stop_signals()
{
    std::signal(SIGINT, remove_temp_and_stop);
    std::signal(SIGTERM, remove_temp_and_stop);
#ifdef SIGHUP
    std::signal(SIGHUP, remove_temp_and_stop);
#endif
}

// A name for the new file beside the target that no other file has yet:
// the target's name, hidden, with this process's number and an attempt.
std::string temp_name(const std::string& target, int attempt)
{
    const PathParts parts = split_path(target);
    std::string name = ".";
    name += parts.name;
    name += ".qormml-";
    name += std::to_string(process_id());
    name += '-';
    name += std::to_string(attempt);
    return join_path(parts.folder, name);
}

// Makes a file under a free hidden name beside the target with `make`,
// trying name after name while the one tried is taken. The signal handler
// knows each name before the file can exist. Returns the name, or "" where
// none could be made (errno says why).
template <typename Make>
std::string claim_temp_name(Make make)
{
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string name = temp_name(song.mml_target.path, attempt);
        remember_temp(name);
        if (make(name)) {
            song.mml_target.temp_path = name;
            return name;
        }
        forget_temp();
        if (errno != EEXIST) {
            break;
        }
    }
    return {};
}

// Opens a new file of its own name beside the target; -1 if none can be made.
int open_named_temp()
{
    int descriptor = -1;
    const std::string name = claim_temp_name([&descriptor](const std::string& candidate) {
        descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | binary_flag, 0666);
        return descriptor >= 0;
    });
    if (!name.empty()) {
        song.mml_target.writing = MmlTarget::Writing::named_file;
    }
    return descriptor;
}

#ifdef O_TMPFILE
// An unnamed file in the target's folder: nothing is left of it if the run
// ends early, even by SIGKILL. Naming it later goes through /proc.
int open_unnamed_temp()
{
    if (access("/proc/self/fd", X_OK) != 0) {
        return -1;
    }
    const std::string folder = split_path(song.mml_target.path).folder;
    const std::string where = folder.empty() ? "." : folder;
    const int descriptor = open(where.c_str(), O_TMPFILE | O_WRONLY, 0666);
    if (descriptor < 0) {
        return -1;
    }
    song.mml_target.descriptor = dup(descriptor);
    if (song.mml_target.descriptor < 0) {
        close(descriptor);
        return -1;
    }
    song.mml_target.writing = MmlTarget::Writing::unnamed_file;
    return descriptor;
}
#else
int open_unnamed_temp()
{
    return -1;
}
#endif

// Opens the new file that will replace the target; -1 where the folder
// takes no new file.
int open_new_file(const struct stat* old_file)
{
    int descriptor = open_unnamed_temp();
    if (descriptor < 0) {
        catch_stop_signals(); // before the file exists, so that none is left
        descriptor = open_named_temp();
        if (descriptor < 0) {
            return -1;
        }
    }
#ifndef _WIN32
    if (old_file != nullptr) {
        static_cast<void>(fchmod(descriptor, old_file->st_mode & 07777));
    }
#else
    static_cast<void>(old_file);
#endif
    return descriptor;
}

// Lets go of the new file: the signal handler forgets its name, and the
// second handle on an unnamed one is closed.
void release_new_file()
{
    forget_temp();
    if (song.mml_target.descriptor >= 0) {
        close(song.mml_target.descriptor);
        song.mml_target.descriptor = -1;
    }
}

// Removes what is left of a new file that will not be used.
void discard_new_file()
{
    if (!song.mml_target.temp_path.empty()) {
        std::remove(song.mml_target.temp_path.c_str());
    }
    release_new_file();
}

void attach_descriptor(int descriptor)
{
    std::FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        close(descriptor);
        discard_new_file();
        refuse(messages::cannot_create_mml);
    }
    song.mml.attach(file);
}

// Writes straight into the named file, as for a device or a FIFO.
void open_directly()
{
    song.mml_target.writing = MmlTarget::Writing::direct;
    // Binary: the stream writes its own CR LF line ends.
    std::FILE* file = std::fopen(song.mml_file_name.c_str(), "wb");
    if (file == nullptr) {
        refuse(messages::cannot_create_mml);
    }
    song.mml.attach(file);
}

#ifndef _WIN32
// Gives the finished unnamed file a name: the target's own where there was
// none, otherwise a name of its own to be moved over the target.
bool name_unnamed_file()
{
    const std::string handle = "/proc/self/fd/" + std::to_string(song.mml_target.descriptor);
    if (!song.mml_target.replaces &&
        linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, song.mml_target.path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (!song.mml_target.replaces) {
        if (errno != EEXIST) {
            return false;
        }
        if (holds_a_song(song.mml_target.path)) {
            errno = EEXIST; // a song that appeared meanwhile is not replaced either
            return false;
        }
    }
    catch_stop_signals();
    const std::string name = claim_temp_name([&handle](const std::string& candidate) {
        return linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    return !name.empty() && std::rename(name.c_str(), song.mml_target.path.c_str()) == 0;
}
#endif

#ifdef _WIN32
// Moves the new file over the target. Windows refuses while another process
// has the target open (another run checking it, a virus scanner, an
// indexer), so a refusal of that kind is tried again for up to a second.
bool replace_file()
{
    constexpr int tries = 100;
    constexpr DWORD pause_ms = 10;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (MoveFileExA(song.mml_target.temp_path.c_str(), song.mml_target.path.c_str(), MOVEFILE_REPLACE_EXISTING) !=
            0) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) {
            errno = error == ERROR_DISK_FULL ? ENOSPC : EIO;
            return false;
        }
        Sleep(pause_ms);
    }
    errno = EACCES;
    return false;
}
#endif

// Moves the finished new file over the target.
bool put_in_place()
{
    switch (song.mml_target.writing) {
    case MmlTarget::Writing::direct:
        return true;
    case MmlTarget::Writing::unnamed_file:
#ifndef _WIN32
        return name_unnamed_file();
#else
        return false;
#endif
    case MmlTarget::Writing::named_file:
#ifdef _WIN32
        return replace_file();
#else
        return std::rename(song.mml_target.temp_path.c_str(), song.mml_target.path.c_str()) == 0;
#endif
    }
    return false;
}

void report_write_failure(int error, bool old_file_kept)
{
    auto& console = song.console;
    console.write(messages::write_failed_before_name.cp932);
    console.write(song.mml_file_name);
    console.write(messages::write_failed_before_reason.cp932);
    console.write(std::strerror(error));
    console.write(messages::write_failed_after_reason.cp932);
    if (old_file_kept) {
        console.write(messages::earlier_file_kept.cp932);
    }
    console.write_line("");
}

} // namespace

void create_mml_file()
{
    const std::string& name = song.mml_file_name;
    if (same_file(song.file_name, name)) {
        refuse(messages::mml_is_song_file);
    }
    MmlTarget& target = song.mml_target;
    target.path = name;
    if (const Link link = follow_link(name); link.is_link) {
        if (link.target.empty()) {
            open_directly(); // a link to nothing: the file it names is made
            return;
        }
        target.path = link.target;
    }

    struct stat old_file {};
    if (stat(target.path.c_str(), &old_file) != 0) {
        const int descriptor = open_new_file(nullptr);
        if (descriptor < 0) {
            open_directly(); // the folder's own answer, as ever
            return;
        }
        attach_descriptor(descriptor);
        return;
    }
    if (!S_ISREG(old_file.st_mode)) {
        open_directly(); // a device, a FIFO: written as it is
        return;
    }
    if (holds_a_song(target.path)) {
        refuse(messages::mml_name_is_a_song);
    }
    if (!can_write(target.path)) {
        refuse(messages::cannot_create_mml);
    }
    target.replaces = true;
    const int descriptor = open_new_file(&old_file);
    if (descriptor < 0) {
        open_directly(); // a folder that takes no new file: replaced in place
        return;
    }
    attach_descriptor(descriptor);
}

bool finish_mml_file()
{
    const bool written = song.mml.close();
    const bool through_new_file = song.mml_target.writing != MmlTarget::Writing::direct;
    int error = song.mml.error();
    bool in_place = written;
    if (written && !put_in_place()) {
        error = errno;
        in_place = false;
    }
    if (!in_place && through_new_file) {
        discard_new_file();
    } else {
        release_new_file(); // in place: the file has its name now
    }
    if (!in_place) {
        report_write_failure(error, through_new_file);
    }
    return in_place;
}

void prepare_process()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
#ifdef _WIN32
        const bool closed = _get_osfhandle(descriptor) == -1;
#else
        const bool closed = fcntl(descriptor, F_GETFD) == -1 && errno == EBADF;
#endif
        if (closed) {
            const int null = open(null_device, descriptor == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != descriptor) {
                dup2(null, descriptor);
                close(null);
            }
        }
    }
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace qormml
