#pragma once

// File systems of a test's own, for the cases that need a real one: a tmpfs
// with few inodes, an ext4 image, a FUSE file system without unnamed files,
// the media users keep songs on. Each is mounted for one test and unmounted
// with its object; where this machine cannot mount it, why() says so and
// the test skips.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qormml::harness {

// The path of a program of the system's, "" where it is not installed.
std::string find_tool(const std::string& name);

// Runs a program of the system's (found by find_tool) with its output
// thrown away: its exit status, 127 where it is missing.
int run_tool(const std::vector<std::string>& command);

// Fills the file system that holds `filler` with that one file, then gives
// `room` bytes back: a full disk with a little room left.
void fill_leaving(const std::filesystem::path& filler, long room);

// A medium users keep songs on, through the driver they mount it with.
enum class Medium : std::uint8_t {
    fat,       // a USB stick or SD card: fusefat, over an image made by mkfs.fat
    exfat,     // a larger one: exfat-fuse, on a loop device over an mkfs.exfat image
    ntfs,      // a Windows disk: ntfs-3g, over an image made by mkntfs
    encrypted, // an encrypted folder: gocryptfs, its store a folder of its own
};

// The medium's name, as a test's name shows it.
const char* medium_name(Medium medium);
// And as GoogleTest prints the parameter, in ctest's list too.
inline void PrintTo(Medium medium, std::ostream* out) { *out << medium_name(medium); }

// Makes an empty medium in `image`: an image file of `kilobytes`, or the
// encrypted folder's store. "" where it is made, why not otherwise.
std::string make_medium(Medium medium, const std::filesystem::path& image, int kilobytes);

class Mount {
public:
    // A tmpfs with these options, such as "size=64k,nr_inodes=8".
    static Mount tmpfs(const std::filesystem::path& at, const std::string& options);
    // An ext4 file system of `kilobytes` with room for `inodes` files, in an
    // image file beside `at`.
    static Mount ext4(const std::filesystem::path& at, int kilobytes, int inodes);
    // `source` seen through bindfs, which makes no unnamed files.
    static Mount bindfs(const std::filesystem::path& source, const std::filesystem::path& at);
    // A medium made by make_medium(), through its driver, which runs in the
    // foreground for the mount's life: unmounted, the image is whole again
    // once the object is gone.
    static Mount medium(Medium medium, const std::filesystem::path& image, const std::filesystem::path& at,
                        bool read_only);

    Mount(Mount&& other) noexcept;
    Mount& operator=(Mount&&) = delete;
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount();

    // Why it could not be mounted; "" where it is.
    const std::string& why() const { return why_; }

private:
    Mount(std::filesystem::path at, std::filesystem::path image, std::string why);
    std::filesystem::path at_;
    std::filesystem::path image_; // removed with the object
    std::string why_;
    bool mounted_ = false;
    pid_t driver_ = -1; // the FUSE driver that serves the mount, waited for
    std::string loop_;  // the loop device it mounts, detached at the end
};

} // namespace qormml::harness
