#include "driver/mml_file.hpp"
#include "driver/run.hpp"
#include "driver/song_state.hpp"

#include <cstdio>
#include <span>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv)
{
    qormml::prepare_process();
#ifdef _WIN32
    // The program writes its own CR LF; a text-mode console would double the CR.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    qormml::song.console.attach(stdout);
    return qormml::run(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
