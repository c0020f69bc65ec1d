// The floor for the whole-process benchmark: what any converter must do at
// the least. Reads the song file, writes as many bytes to a file and to the
// standard output as qormml writes for it, and ends.
//   floor [--replace] SONG MML_FILE MML_BYTES CONSOLE_BYTES
// With --replace the file is replaced as qormml replaces one, never written
// in place: a new unnamed file in the same folder, named and moved over the
// old one once complete. Linux only, as the benchmark is.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool write_in_place(const char* name, const std::vector<char>& bytes)
{
    std::FILE* out = std::fopen(name, "wb");
    if (out == nullptr) {
        return false;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    return std::fclose(out) == 0;
}

bool replace_whole(const char* name, const std::vector<char>& bytes)
{
    const std::string path = name;
    const std::size_t slash = path.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    const std::string folder = name_at == 0 ? "." : path.substr(0, name_at);
    const std::string hidden = path.substr(0, name_at) + "." + path.substr(name_at) + ".floor";
    const int file = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0644);
    if (file < 0) {
        return false;
    }
    const bool written = write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const std::string handle = "/proc/self/fd/" + std::to_string(file);
    const bool named = written && linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0;
    close(file);
    return named && std::rename(hidden.c_str(), name) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool replace = argc > 1 && std::strcmp(argv[1], "--replace") == 0;
    if (replace) {
        --argc;
        ++argv;
    }
    if (argc != 5) {
        std::fputs("usage: floor [--replace] SONG MML_FILE MML_BYTES CONSOLE_BYTES\n", stderr);
        return 2;
    }
    std::vector<char> song(64 * 1024);
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        return 1;
    }
    const std::size_t read = std::fread(song.data(), 1, song.size(), in);
    std::fclose(in);

    const std::vector<char> mml(std::strtoul(argv[3], nullptr, 10), 'c');
    const std::vector<char> console(std::strtoul(argv[4], nullptr, 10), 'c');
    const bool written = replace ? replace_whole(argv[2], mml) : write_in_place(argv[2], mml);
    std::fwrite(console.data(), 1, console.size(), stdout);
    return written && read > 0 ? 0 : 1;
}
