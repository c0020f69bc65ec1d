#include "support/file_systems.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace qormml::harness {

namespace fs = std::filesystem;

std::string find_tool(const std::string& name)
{
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const fs::path tool = fs::path(folder) / name;
        if (access(tool.c_str(), X_OK) == 0) {
            return tool.string();
        }
    }
    return {};
}

int run_tool(const std::vector<std::string>& command)
{
    const std::string tool = find_tool(command.front());
    if (tool.empty()) {
        return 127;
    }
    std::vector<std::string> words = command;
    words.front() = tool;
    return wait_for(start_command(fs::current_path(), std::move(words), [] {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
    }));
}

void fill_leaving(const fs::path& filler, long room)
{
    const int file = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0) << std::strerror(errno);
    const std::string block(1024, 'x');
    while (write(file, block.data(), block.size()) > 0) {
    }
    const off_t full = lseek(file, 0, SEEK_END);
    EXPECT_EQ(ftruncate(file, full - room), 0);
    close(file);
}

Mount::Mount(fs::path at, fs::path image, std::string why)
    : at_(std::move(at)), image_(std::move(image)), why_(std::move(why)), mounted_(why_.empty())
{
}

Mount::Mount(Mount&& other) noexcept
    : at_(std::move(other.at_)), image_(std::move(other.image_)), why_(std::move(other.why_)),
      mounted_(other.mounted_)
{
    other.mounted_ = false;
    other.image_.clear();
}

Mount::~Mount()
{
    if (mounted_ && umount(at_.c_str()) != 0) {
        umount2(at_.c_str(), MNT_DETACH);
    }
    if (!image_.empty()) {
        std::error_code ignored;
        fs::remove(image_, ignored);
    }
}

Mount Mount::tmpfs(const fs::path& at, const std::string& options)
{
    fs::create_directories(at);
    if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return {at, {}, std::string("cannot mount a tmpfs here: ") + std::strerror(errno)};
    }
    return {at, {}, {}};
}

Mount Mount::ext4(const fs::path& at, int kilobytes, int inodes)
{
    fs::create_directories(at);
    const fs::path image = at.parent_path() / (at.filename().string() + ".ext4");
    if (find_tool("mkfs.ext4").empty()) {
        return {at, {}, "mkfs.ext4 is not installed (apt-get install e2fsprogs)"};
    }
    if (run_tool({"mkfs.ext4", "-q", "-F", "-N", std::to_string(inodes), image.string(),
                  std::to_string(kilobytes) + "k"}) != 0) {
        return {at, image, "mkfs.ext4 failed"};
    }
    if (run_tool({"mount", "-o", "loop", image.string(), at.string()}) != 0) {
        return {at, image, "cannot mount an ext4 image here (no loop device?)"};
    }
    return {at, image, {}};
}

Mount Mount::bindfs(const fs::path& source, const fs::path& at)
{
    fs::create_directories(at);
    if (find_tool("bindfs").empty()) {
        return {at, {}, "bindfs is not installed (apt-get install bindfs)"};
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        return {at, {}, "no FUSE device here"};
    }
    // As root, bindfs lets every user in (allow_other).
    if (run_tool({"bindfs", source.string(), at.string()}) != 0) {
        return {at, {}, "bindfs could not mount"};
    }
    return {at, {}, {}};
}

} // namespace qormml::harness
