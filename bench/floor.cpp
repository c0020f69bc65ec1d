// The floor for the whole-process benchmark: what any converter must do at
// the least. Reads the song file, writes as many bytes to a file and to the
// standard output as qormml writes for it, and ends.
//   floor SONG MML_FILE MML_BYTES CONSOLE_BYTES

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: floor SONG MML_FILE MML_BYTES CONSOLE_BYTES\n", stderr);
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
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        return 1;
    }
    std::fwrite(mml.data(), 1, mml.size(), out);
    std::fwrite(console.data(), 1, console.size(), stdout);
    return std::fclose(out) == 0 && read > 0 ? 0 : 1;
}
