# The warnings the command, its tests and tools, and the browser page are
# compiled with: one list, so that the page (built by Emscripten's clang) is
# held to the same as the command. Link qormml_warnings to take them.
option(QORMML_WERROR "Treat compiler warnings as errors" OFF)

add_library(qormml_warnings INTERFACE)
target_compile_options(qormml_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  $<$<BOOL:${QORMML_WERROR}>:-Werror>)
