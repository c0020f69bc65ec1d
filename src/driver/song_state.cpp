#include "driver/song_state.hpp"

namespace qormml {

// Constant-initialised: all zero without a run-time pass over the slots.
constinit SongState song;

} // namespace qormml
