#include "driver/text_stream.hpp"

#include "mml/mml_text.hpp"

#include <cerrno>
#include <charconv>

namespace qormml {

NumberText::NumberText(std::int32_t value) noexcept
{
    // Never too long: the array holds the longest value.
    const auto result = std::to_chars(digits_.data(), digits_.data() + digits_.size(), value);
    size_ = static_cast<std::size_t>(result.ptr - digits_.data());
}

template <std::size_t BufferSize>
void TextStream<BufferSize>::write_large_number(std::int32_t value) noexcept
{
    write(NumberText(value).view());
}

template <std::size_t BufferSize>
void TextStream<BufferSize>::write_long(std::string_view text) noexcept
{
    while (!text.empty()) {
        const std::string_view piece = text.substr(0, room());
        write(piece);
        text.remove_prefix(piece.size());
    }
}

template <std::size_t BufferSize>
void TextStream<BufferSize>::fail() noexcept
{
    if (!failed_) {
        error_ = errno;
    }
    failed_ = true;
}

template <std::size_t BufferSize>
void TextStream<BufferSize>::drain() noexcept
{
    if (used_ == 0) {
        return;
    }
    if (file_ == nullptr) {
        captured_.append(buffer_.data(), used_);
    } else if (!failed_ && std::fwrite(buffer_.data(), 1, used_, file_) != used_) {
        fail(); // and nothing more goes out: no later piece lands after a gap
    }
    used_ = 0;
}

template <std::size_t BufferSize>
bool TextStream<BufferSize>::flush() noexcept
{
    drain();
    if (file_ != nullptr && (std::fflush(file_) != 0 || std::ferror(file_) != 0)) {
        fail();
    }
    return !failed_;
}

template <std::size_t BufferSize>
bool TextStream<BufferSize>::close() noexcept
{
    flush();
    if (file_ != nullptr) {
        if (std::fclose(file_) != 0) {
            fail();
        }
        file_ = nullptr;
    }
    return !failed_;
}

template class TextStream<ConsoleStream::buffer_size>;
template class TextStream<MmlText::buffer_size>;

} // namespace qormml
