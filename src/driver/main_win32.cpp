// The command on Windows. The command line is read wide: the narrow one is
// the ANSI code page's best fit of it, which makes a fullwidth Ａ an A, so
// that `qormml s Ａ.MML` would replace A.MML. The program holds names as
// UTF-8 (wide_names_win32.hpp).

#include "driver/process.hpp"
#include "driver/run.hpp"
#include "driver/song_state.hpp"
#include "driver/wide_names_win32.hpp"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    qormml::prepare_process();
    qormml::song.console.attach(stdout);
    const std::span<wchar_t*> wide_arguments(argv, static_cast<std::size_t>(argc));
    std::vector<std::string> names;
    names.reserve(wide_arguments.size());
    for (const wchar_t* argument : wide_arguments) {
        names.push_back(qormml::wide::to_utf8(argument));
    }
    std::vector<const char*> arguments;
    arguments.reserve(names.size());
    for (const std::string& name : names) {
        arguments.push_back(name.c_str());
    }
    return qormml::run(arguments);
}
