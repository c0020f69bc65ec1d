#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace qormml {

// An output text stream with DOS line ends: every line feed written through
// write() reaches its target as CR LF, whatever the platform does with text
// files, because the target is always opened (or switched) to binary.
//
// Output is gathered in a buffer of our own and handed on in large pieces:
// a conversion writes a few bytes per event, and paying a stdio call for each
// of them would cost more than the conversion itself.
//
// Without a file the stream keeps everything in memory (tests, the fuzz
// target and the benchmark read it back with captured()).
class TextStream {
public:
    // Sends the output to `file`; the stream does not own it unless it is
    // later closed with close().
    void attach(std::FILE* file) noexcept { file_ = file; }

    // Inline: the passes write one to three bytes at a time.
    void write(std::string_view text) noexcept
    {
        for (const char c : text) {
            if (c == '\n') {
                put('\r');
            }
            put(c);
        }
    }
    void write_number(std::int32_t value) noexcept;

    // Hands the buffered bytes on to the file (and the file's own buffer to
    // the system). Returns false once any write has failed.
    bool flush() noexcept;
    // flush(), then closes the file. False if anything written was lost.
    bool close() noexcept;

    const std::string& captured() const noexcept { return captured_; }

private:
    void put(char c) noexcept
    {
        if (used_ == buffer_.size()) {
            drain();
        }
        buffer_[used_++] = c;
    }
    void drain() noexcept;

    std::FILE* file_ = nullptr;
    std::array<char, 8192> buffer_{};
    std::size_t used_ = 0;
    bool failed_ = false;
    std::string captured_;
};

} // namespace qormml
