#include "support/file_systems.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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

namespace {

// How each medium is made and mounted.
struct MediumTools {
    const char* name;
    const char* make;   // the program that makes it
    const char* driver; // the FUSE driver that mounts it
    const char* package; // the Debian package of each, where they differ
};

const MediumTools& tools_of(Medium medium)
{
    static const MediumTools tools[] = {
        {"FAT", "mkfs.fat", "fusefat", "dosfstools and fusefat"},
        {"exFAT", "mkfs.exfat", "mount.exfat-fuse", "exfatprogs and exfat-fuse"},
        {"NTFS", "mkntfs", "ntfs-3g", "ntfs-3g"},
        {"Encrypted", "gocryptfs", "gocryptfs", "gocryptfs"},
    };
    return tools[static_cast<int>(medium)];
}

// The encrypted folder's password, in a file beside its store.
fs::path password_file(const fs::path& store)
{
    return store.parent_path() / (store.filename().string() + ".password");
}

// Whether a file system is mounted at `at`: another device than its parent's.
bool mounted_at(const fs::path& at)
{
    struct stat here {};
    struct stat parent {};
    return stat(at.c_str(), &here) == 0 && stat(at.parent_path().c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

// Waits for a child that is to end of itself, at most 10 s, then ends it.
void end_child(pid_t child)
{
    for (int tick = 0; tick < 1000; ++tick) {
        if (waitpid(child, nullptr, WNOHANG) == child) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

} // namespace

const char* medium_name(Medium medium)
{
    return tools_of(medium).name;
}

std::string make_medium(Medium medium, const fs::path& image, int kilobytes)
{
    const MediumTools& tools = tools_of(medium);
    if (find_tool(tools.make).empty()) {
        return std::string(tools.make) + " is not installed (apt-get install " + tools.package + ")";
    }
    if (medium == Medium::encrypted) {
        fs::create_directories(image);
        write_file(password_file(image), "a password\n");
        // The cheapest key derivation there is: a test's store guards nothing.
        return run_tool({"gocryptfs", "-init", "-q", "-scryptn", "10", "-passfile", password_file(image).string(),
                         image.string()}) == 0
                   ? ""
                   : "gocryptfs -init failed";
    }
    write_file(image, "");
    fs::resize_file(image, static_cast<std::uintmax_t>(kilobytes) * 1024);
    const std::vector<std::string> command = medium == Medium::ntfs
                                                 ? std::vector<std::string>{"mkntfs", "-q", "-F", "-f", image.string()}
                                                 : std::vector<std::string>{tools.make, image.string()};
    return run_tool(command) == 0 ? "" : std::string(tools.make) + " failed";
}

Mount::Mount(fs::path at, fs::path image, std::string why)
    : at_(std::move(at)), image_(std::move(image)), why_(std::move(why)), mounted_(why_.empty())
{
}

Mount::Mount(Mount&& other) noexcept
    : at_(std::move(other.at_)), image_(std::move(other.image_)), why_(std::move(other.why_)),
      mounted_(other.mounted_), driver_(other.driver_), loop_(std::move(other.loop_))
{
    other.mounted_ = false;
    other.image_.clear();
    other.driver_ = -1;
    other.loop_.clear();
}

Mount::~Mount()
{
    if (mounted_ && umount(at_.c_str()) != 0) {
        umount2(at_.c_str(), MNT_DETACH);
    }
    if (driver_ > 0) {
        end_child(driver_);
    }
    if (!loop_.empty()) {
        run_tool({"losetup", "-d", loop_});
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

Mount Mount::medium(Medium medium, const fs::path& image, const fs::path& at, bool read_only)
{
    fs::create_directories(at);
    const MediumTools& tools = tools_of(medium);
    const std::string driver = find_tool(tools.driver);
    if (driver.empty()) {
        return {at, {}, std::string(tools.driver) + " is not installed (apt-get install " + tools.package + ")"};
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        return {at, {}, "no FUSE device here"};
    }
    std::string loop;
    if (medium == Medium::exfat) {
        // exFAT's driver mounts block devices alone: the image on a loop device.
        if (find_tool("losetup").empty()) {
            return {at, {}, "losetup is not installed (apt-get install mount)"};
        }
        const ProgramRun attached = run_command(at, {find_tool("losetup"), "--find", "--show", image.string()});
        loop = attached.out.substr(0, attached.out.find('\n'));
        if (attached.status != 0 || loop.empty()) {
            return {at, {}, "no loop device here"};
        }
    }
    // Each in the foreground, so that its end, and the image written whole,
    // can be waited for.
    std::vector<std::string> command;
    switch (medium) {
    case Medium::fat:
        // One request at a time: served at once, fusefat spins for ever.
        command = {driver, "-f", "-s", "-o", read_only ? "ro" : "rw+", image.string(), at.string()};
        break;
    case Medium::exfat:
        command = {driver, "-d", "-o", read_only ? "ro" : "rw", loop, at.string()};
        break;
    case Medium::ntfs:
        command = {driver, "-o", read_only ? "no_detach,ro" : "no_detach", image.string(), at.string()};
        break;
    case Medium::encrypted:
        command = {driver, "-fg", "-q", "-passfile", password_file(image).string(), image.string(), at.string()};
        if (read_only) {
            command.insert(command.begin() + 1, "-ro");
        }
        break;
    }
    Mount mount(at, {}, {});
    mount.mounted_ = false;
    mount.loop_ = loop;
    mount.driver_ = start_command(at.parent_path(), command, [] {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
    });
    for (int tick = 0; tick < 1000 && !mount.mounted_; ++tick) {
        mount.mounted_ = mounted_at(at);
        if (!mount.mounted_ && waitpid(mount.driver_, nullptr, WNOHANG) == mount.driver_) {
            mount.driver_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!mount.mounted_) {
        mount.why_ = std::string(tools.driver) + " could not mount here";
    }
    return mount;
}

} // namespace qormml::harness
