#include "driver/process.hpp"
#include "driver/run.hpp"
#include "driver/song_state.hpp"

#include <cstdio>
#include <span>

int main(int argc, char** argv)
{
    qormml::prepare_process();
    qormml::song.console.attach(stdout);
    return qormml::run(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
