#pragma once

// What the disk layer holds open: a descriptor on POSIX systems, a HANDLE
// on Windows, kept as an integer so that this header and the ones built on
// it say nothing of either. Each platform's handle_*.cpp closes, reads and
// writes some of it; handle.cpp writes it whole.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qormml {

// A handle that this program opened, closed with the object. Moved, never
// copied: one object closes it, once.
class Handle {
public:
    // -1 is no descriptor, and INVALID_HANDLE_VALUE too.
    static constexpr std::intptr_t none = -1;

    Handle() noexcept = default;
    explicit Handle(std::intptr_t value) noexcept : value_(value) {}
    Handle(Handle&& other) noexcept : value_(other.value_) { other.value_ = none; }
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            static_cast<void>(close());
            value_ = other.value_;
            other.value_ = none;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { static_cast<void>(close()); }

    bool is_open() const noexcept { return value_ != none; }
    std::intptr_t get() const noexcept { return value_; }

    // Closes it, where it is open: 0, or the system's error where the close
    // reports one (a network file system may say only then that a write
    // failed). Closed either way.
    int close() noexcept;

private:
    std::intptr_t value_ = none;
};

// Where write_all_at() writes: where the handle itself writes, for a pipe or
// a device that has no offsets, or a file opened to append.
inline constexpr std::int64_t where_it_writes = -1;

// Writes all of `bytes` into the file at `offset`, or where it writes: 0, or
// the system's error number for the write that failed. A write that is
// interrupted, or takes only part, goes on with the rest.
int write_all_at(const Handle& file, std::string_view bytes, std::int64_t offset);

namespace platform {

// Each platform's own step of write_all_at() (handle_*.cpp): writes some of
// `bytes`, at least one, at `offset` or where the handle writes; `written`
// says how many. EINTR where a signal came first, which the caller goes on
// from.
int write_some_at(const Handle& file, std::string_view bytes, std::int64_t offset, std::size_t& written);

} // namespace platform

// Reads at most `size` bytes from the file's first byte, wherever its
// position, into `bytes`; `read` says how many, fewer at its end: 0, or
// the system's error number.
int read_from_start(const Handle& file, std::uint8_t* bytes, std::size_t size, std::size_t& read);

} // namespace qormml
