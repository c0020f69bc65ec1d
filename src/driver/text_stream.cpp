#include "driver/text_stream.hpp"

#include <charconv>

namespace qormml {

NumberText::NumberText(std::int32_t value) noexcept
{
    // Never too long: the array holds the longest value.
    const auto result = std::to_chars(digits_.data(), digits_.data() + digits_.size(), value);
    size_ = static_cast<std::size_t>(result.ptr - digits_.data());
}

// The console's stream, compiled once here (the MML text's is compiled with
// it, in mml_text.cpp).
template class TextStream<ConsoleStream::buffer_size>;

} // namespace qormml
