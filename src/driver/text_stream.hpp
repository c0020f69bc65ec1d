#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace qormml {

// A text of at most seven bytes and no line feed, kept ready to be copied in
// one piece: the passes write through tables of these, so that a note with
// its length costs one eight-byte copy and one check of the buffer. The last
// byte holds the text's size.
class ShortText {
public:
    static constexpr std::size_t capacity = 7;

    constexpr ShortText() noexcept = default;
    // Texts longer than seven bytes are cut; the tables hold none.
    constexpr explicit ShortText(std::string_view text) noexcept { append(text); }

    constexpr ShortText& append(std::string_view text) noexcept
    {
        for (const char c : text) {
            if (size() < capacity) {
                bytes_[size()] = c;
                ++bytes_[capacity];
            }
        }
        return *this;
    }
    constexpr std::size_t size() const noexcept { return static_cast<std::uint8_t>(bytes_[capacity]); }
    constexpr std::string_view view() const noexcept { return {bytes_.data(), size()}; }
    // The text and its size byte, to be copied whole.
    constexpr const std::array<char, capacity + 1>& bytes() const noexcept { return bytes_; }

private:
    std::array<char, capacity + 1> bytes_{};
};

// "%d" of 0 to 999, the numbers a conversion prints nearly always, each
// followed by `after`.
constexpr std::int32_t small_number_limit = 1000;
using SmallNumbers = std::array<ShortText, small_number_limit>;

constexpr SmallNumbers small_number_table(std::string_view after) noexcept
{
    SmallNumbers table{};
    for (std::int32_t value = 0; value < small_number_limit; ++value) {
        std::array<char, 3> digits{};
        const std::size_t size = value < 10 ? 1 : value < 100 ? 2 : 3;
        std::int32_t rest = value;
        for (std::size_t i = size; i-- > 0; rest /= 10) {
            digits[i] = static_cast<char>('0' + rest % 10);
        }
        table[static_cast<std::size_t>(value)].append({digits.data(), size}).append(after);
    }
    return table;
}

inline constexpr SmallNumbers small_numbers = small_number_table("");

// "%d" of any 32-bit value, as the standard formatted print writes it: the
// one formatter of numbers that the tables above do not hold.
class NumberText {
public:
    // "-2147483648"
    static constexpr std::size_t longest = 11;

    explicit NumberText(std::int32_t value) noexcept;
    std::string_view view() const noexcept { return {digits_.data(), size_}; }

private:
    std::array<char, longest> digits_;
    std::size_t size_;
};

// An output text stream with DOS line ends: every line feed written through
// it reaches its target as CR LF, whatever the platform does with text
// files, because the target is always opened (or switched) to binary.
//
// Output is gathered in a buffer of our own and handed on in large pieces:
// a conversion writes a few bytes per event, and paying a stdio call for each
// of them would cost more than the conversion itself.
//
// Without a file the stream keeps everything in memory: the MML text, whose
// buffer holds the largest file whole (text() reads it where it was
// written), and for tests, the fuzz target and the benchmark also the
// console, read back with captured().
template <std::size_t BufferSize>
class TextStream {
public:
    static constexpr std::size_t buffer_size = BufferSize;

    // Sends the output to `file`; the stream does not own it unless it is
    // later closed with close().
    void attach(std::FILE* file) noexcept { file_ = file; }

    // Writes a text, each line feed in it as CR LF. Inline: the passes write
    // one to five bytes at a time.
    void write(std::string_view text) noexcept
    {
        if (text.size() > room()) {
            write_long(text);
            return;
        }
        // Through a local pointer: a store of a char may alias anything,
        // used_ included, and would have it reloaded for every byte.
        char* out = buffer_.data() + used_;
        for (const char c : text) {
            if (c == '\n') {
                *out++ = '\r';
            }
            *out++ = c;
        }
        used_ = static_cast<std::size_t>(out - buffer_.data());
    }

    // Writes a short text: a single copy, whatever its size.
    void write(const ShortText& text) noexcept
    {
        static_cast<void>(room());
        std::memcpy(buffer_.data() + used_, text.bytes().data(), text.bytes().size());
        used_ += text.size();
    }

    // Writes a text followed by a line feed.
    void write_line(std::string_view text) noexcept
    {
        write(text);
        write("\n");
    }

    // Writes a number as the standard formatted print's "%d" does.
    void write_number(std::int32_t value) noexcept
    {
        if (value >= 0 && value < small_number_limit) {
            write(small_numbers[static_cast<std::size_t>(value)]);
        } else {
            write_large_number(value);
        }
    }

    // Hands the buffered bytes on to the file (and the file's own buffer to
    // the system). Returns false once any write has failed.
    bool flush() noexcept;
    // flush(), then closes the file. False if anything written was lost.
    bool close() noexcept;
    // The system's error number for the first write that failed, 0 if none.
    int error() const noexcept { return error_; }

    // What a stream without a file has handed on: all it was given, up to
    // the last flush().
    const std::string& captured() const noexcept { return captured_; }
    // Everything a stream without a file has been given: the buffer itself
    // while it has never had to be emptied.
    std::string_view text() noexcept
    {
        if (captured_.empty()) {
            return {buffer_.data(), used_};
        }
        drain();
        return captured_;
    }

private:
    // How many bytes of text surely fit: each may become two.
    std::size_t room() noexcept
    {
        // used_ never passes the buffer's size: one comparison with a constant.
        if (used_ > buffer_.size() - 2 * short_text) {
            drain();
        }
        return short_text;
    }
    void fail() noexcept;
    void write_long(std::string_view text) noexcept;
    void write_large_number(std::int32_t value) noexcept;
    void drain() noexcept;

    // Texts up to this size are written in one piece without further checks.
    static constexpr std::size_t short_text = 64;

    std::FILE* file_ = nullptr;
    static_assert(BufferSize > 2 * short_text);
    std::array<char, BufferSize> buffer_; // zero with its owner, without a copy of its own
    std::size_t used_ = 0;
    bool failed_ = false;
    int error_ = 0;
    std::string captured_;
};

// The members that are not inline, compiled once for each stream where it
// is defined (extern template below), not in every file that writes.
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

// The console: handed on to the standard output a buffer at a time.
using ConsoleStream = TextStream<8192>;
extern template class TextStream<ConsoleStream::buffer_size>;

} // namespace qormml
