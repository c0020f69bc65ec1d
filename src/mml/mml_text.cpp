#include "mml/mml_text.hpp"

namespace qormml {

// The MML text's stream, compiled once here.
template class TextStream<MmlText::buffer_size>;

} // namespace qormml
