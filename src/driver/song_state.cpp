#include "driver/song_state.hpp"

namespace qormml {

SongState song;

} // namespace qormml
