#pragma once

// What the POSIX files of the disk layer share: handles as descriptors, and
// files told apart by their device and inode.

#include "driver/disk/handle.hpp"
#include "driver/disk/name_lookup.hpp"

#include <string>
#include <sys/stat.h>

namespace qormml {

inline int fd(const Handle& handle)
{
    return static_cast<int>(handle.get());
}

inline bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

inline FileSeen seen(const struct stat& status)
{
    return {status.st_dev, status.st_ino, static_cast<std::int64_t>(status.st_size)};
}

// Whether `status` is the file that was seen: the same file, whatever its
// size now.
inline bool is_file_seen(const FileSeen& file, const struct stat& status)
{
    return status.st_dev == file.device && status.st_ino == file.inode;
}

// The name under which the process reaches its own descriptor anew; the
// system gives an unnamed file its name only through it.
inline std::string own_descriptor_path(int descriptor)
{
    return "/proc/self/fd/" + std::to_string(descriptor);
}

} // namespace qormml
