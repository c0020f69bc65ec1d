// The harness's fatal_exit(): instead of ending the process it hands control
// back to the caller (a test, the fuzz target, the benchmark), which sees
// what the console got.

#include "driver/stages.hpp"
#include "driver/song_state.hpp"
#include "support/in_process.hpp"

namespace qormml {

void fatal_exit()
{
    song.console.flush();
    throw harness::FatalExit{};
}

} // namespace qormml
