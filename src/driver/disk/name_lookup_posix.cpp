// The MML name on Linux and other POSIX systems. Links are followed a step
// at a time, each read in its own folder through a descriptor: never
// through a path longer than the name or a link's own text, which may lead
// deeper than the longest path the system takes in one piece (PATH_MAX).

#include "driver/disk/name_lookup.hpp"

#include "driver/disk/handle_posix.hpp"
#include "driver/disk/platform.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <optional>
#include <sys/statfs.h>
#include <unistd.h>

namespace qormml {

namespace {

// As many links as the system itself follows in one name.
constexpr std::size_t most_links = 40;

// A file found, then not found through its own handle: on a file system
// that reaches files by their paths (ntfs-3g, and other FUSE file systems),
// another run has put its file in place meanwhile. EAGAIN: look again.
int gone_meanwhile(int error)
{
    return error == ENOENT ? EAGAIN : error;
}

struct PathParts {
    std::string folder; // "" for the one it is relative to
    std::string name;
};

PathParts split_path(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {"", path};
    }
    return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)}; // "/x" keeps "/"
}

// Opens a folder to look in, by a name relative to `base` (or absolute).
Handle open_folder(int base, const std::string& folder)
{
    return Handle(openat(base, folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

bool all_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The process's own descriptor folders, /proc/self/fd and
// /proc/thread-self/fd, told from any other folder by the folder they are,
// not by a process number in a name: in a PID namespace whose /proc is the
// parent's, the process's number for itself is not the one /proc shows.
// Opened only once a step of a name is in /proc at all.
class OwnDescriptorFolders {
public:
    bool hold(const Handle& folder)
    {
        struct statfs where {};
        if (fstatfs(fd(folder), &where) != 0 || where.f_type != PROC_SUPER_MAGIC) {
            return false;
        }
        struct stat status {};
        if (fstat(fd(folder), &status) != 0) {
            return false;
        }
        if (!opened_) {
            find("/proc/self/fd", 0);
            find("/proc/thread-self/fd", 1);
            opened_ = true;
        }
        for (std::size_t i = 0; i < folders_.size(); ++i) {
            if (folders_[i].is_open() && same_file(status, statuses_[i])) {
                return true;
            }
        }
        return false;
    }

private:
    void find(const char* path, std::size_t i)
    {
        // Kept open: the folder stays the one found while names are compared with it.
        folders_[i] = open_folder(AT_FDCWD, path);
        if (folders_[i].is_open() && fstat(fd(folders_[i]), &statuses_[i]) != 0) {
            folders_[i] = Handle();
        }
    }

    std::array<Handle, 2> folders_;
    std::array<struct stat, 2> statuses_{};
    bool opened_ = false;
};

// Whether the system follows a link for this process where the links in
// sticky folders that anyone may write are protected (fs.protected_symlinks):
// there, only a link of the process's own user or of the folder's owner.
bool system_follows(const struct stat& folder, const struct stat& link)
{
    std::array<char, 2> setting{};
    const Handle file(open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC));
    const bool protected_links =
        !file.is_open() || read(fd(file), setting.data(), 1) != 1 || setting[0] != '0';
    return !protected_links || link.st_uid == geteuid() ||
           (folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || folder.st_uid == link.st_uid;
}

// Where a name ends, past the links of its last part.
struct LinkWalk {
    Handle folder;        // the folder that holds what it ends at
    std::string name;     // and its name there
    int own = -1;         // one of the process's own descriptors, where it ends at one
    bool nothing = false; // nothing there: a new file goes at that name
    struct stat status {}; // what is there otherwise: no link
};

// Follows the links of the name's last part, one at a time, each opened
// itself and read through that handle, under the system's own rule for
// links in shared folders: a link put there meanwhile is read and judged as
// the very link it is.
int walk_links(const std::string& mml_name, LinkWalk& walk)
{
    OwnDescriptorFolders own_folders;
    std::string path = mml_name;
    Handle from; // the folder a link's relative text is read from
    for (std::size_t link = 0;; ++link) {
        PathParts parts = split_path(path);
        if (parts.name.empty()) {
            return EISDIR; // a trailing slash names a folder
        }
        Handle folder = open_folder(from.is_open() ? fd(from) : AT_FDCWD, parts.folder);
        if (!folder.is_open()) {
            return errno;
        }
        // Opened there, such a link would open the file behind the
        // descriptor afresh, at its start, and not where the descriptor
        // writes.
        if (all_digits(parts.name) && parts.name.size() < 10 && own_folders.hold(folder)) {
            walk.own = std::atoi(parts.name.c_str());
            return 0;
        }
        const Handle named(openat(fd(folder), parts.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!named.is_open()) {
            if (errno != ENOENT) {
                return errno;
            }
            walk.nothing = true;
            walk.folder = std::move(folder);
            walk.name = std::move(parts.name);
            return 0;
        }
        struct stat status {};
        if (fstat(fd(named), &status) != 0) {
            return gone_meanwhile(errno);
        }
        if (!S_ISLNK(status.st_mode)) {
            walk.status = status;
            walk.folder = std::move(folder);
            walk.name = std::move(parts.name);
            return 0;
        }
        struct stat folder_status {};
        if (fstat(fd(folder), &folder_status) != 0) {
            return errno;
        }
        if (link == most_links) {
            return ELOOP;
        }
        if (!system_follows(folder_status, status)) {
            return EACCES;
        }
        std::array<char, PATH_MAX> text{};
        const ssize_t size = readlinkat(fd(named), "", text.data(), text.size());
        if (size <= 0) {
            return size < 0 ? errno : ENOENT;
        }
        if (static_cast<std::size_t>(size) == text.size()) {
            return ENAMETOOLONG;
        }
        path.assign(text.data(), static_cast<std::size_t>(size));
        from = std::move(folder);
    }
}

int look_up_own_descriptor(int own, const std::string& mml_name, Target& target)
{
    const int flags = fcntl(own, F_GETFL);
    if (flags < 0) {
        return errno;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        return EBADF; // a descriptor that only reads
    }
    struct stat status {};
    if (fstat(own, &status) != 0) {
        return errno;
    }
    target.found = Found::own_descriptor;
    target.is_regular = S_ISREG(status.st_mode);
    target.name = mml_name;
    target.found_file = seen(status);
    target.held.found = Handle(open(own_descriptor_path(own).c_str(), O_PATH | O_CLOEXEC));
    target.as_is = Handle(fcntl(own, F_DUPFD_CLOEXEC, 3));
    return target.as_is.is_open() ? 0 : errno;
}

// An existing file: its folder open, and the name in that folder checked to
// lead to the very file the system found. The folder is where the walk
// ended, past any links, or where the name itself points.
int look_up_file(const std::string& mml_name, LinkWalk* walk, const struct stat& found, Target& target)
{
    if (walk != nullptr) {
        if (walk->nothing || !same_file(walk->status, found)) {
            return EAGAIN; // the name was changed while it was looked at
        }
        target.folder = Folder(std::move(walk->folder));
        target.name = std::move(walk->name);
        return 0;
    }
    PathParts parts = split_path(mml_name);
    Handle folder = open_folder(AT_FDCWD, parts.folder);
    if (!folder.is_open()) {
        return errno;
    }
    target.folder = Folder(std::move(folder));
    struct stat there {};
    if (fstatat(fd(target.folder.handle()), parts.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        return gone_meanwhile(errno);
    }
    if (!same_file(there, found)) {
        return EAGAIN;
    }
    target.name = std::move(parts.name);
    return 0;
}

// Opens the file found anew, checked to be that same file: through its
// folder where it has one, otherwise through /proc.
Handle reopen(const Target& target, int flags)
{
    const int base = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    Handle opened(target.folder.is_open()
                      ? openat(fd(target.folder.handle()), target.name.c_str(), flags | base | O_NOFOLLOW)
                      : open(own_descriptor_path(fd(target.held.found)).c_str(), flags | base));
    if (!opened.is_open()) {
        return opened;
    }
    struct stat status {};
    if (fstat(fd(opened), &status) != 0 || !is_file_seen(target.found_file, status)) {
        static_cast<void>(opened.close());
        errno = EAGAIN;
    }
    return opened;
}


} // namespace

int look_up(const std::string& mml_name, const ProtectedFiles& protected_files, Target& target)
{
    target.protected_files = protected_files;
    // Links are followed here, and names of the process's own descriptors
    // are links or, where the descriptor is not open, nothing at all.
    struct stat named {};
    const bool named_file = lstat(mml_name.c_str(), &named) == 0;
    if (!named_file && errno != ENOENT) {
        return errno; // "song.QOR/": a file taken for a folder is no folder
    }
    std::optional<LinkWalk> walk;
    if (!named_file || S_ISLNK(named.st_mode)) {
        walk.emplace();
        if (const int error = walk_links(mml_name, *walk); error != 0) {
            return error;
        }
        if (walk->own >= 0) {
            return look_up_own_descriptor(walk->own, mml_name, target);
        }
    }
    // Opened as the system opens it, with its own protections of links.
    target.held.found = Handle(open(mml_name.c_str(), O_PATH | O_CLOEXEC));
    if (!target.held.found.is_open()) {
        if (errno != ENOENT) {
            return errno;
        }
        if (!walk || !walk->nothing) {
            return EAGAIN; // gone meanwhile
        }
        target.found = Found::nothing;
        target.folder = Folder(std::move(walk->folder));
        target.name = std::move(walk->name);
        return 0;
    }
    struct stat status {};
    if (fstat(fd(target.held.found), &status) != 0) {
        return gone_meanwhile(errno);
    }
    target.found_file = seen(status);
    if (S_ISDIR(status.st_mode)) {
        target.found = Found::folder;
        return 0;
    }
    if (!S_ISREG(status.st_mode)) {
        target.found = Found::device; // a device, a FIFO: written as it is
        target.name = mml_name;
        return 0;
    }
    target.found = Found::file;
    target.is_regular = true;
    return look_up_file(mml_name, walk ? &*walk : nullptr, status, target);
}

bool is_the_file_named(const Target& target, const std::string& name)
{
    struct stat named {};
    return target.found != Found::nothing && stat(name.c_str(), &named) == 0 &&
           is_file_seen(target.found_file, named);
}

int read_start(Target& target, std::uint8_t* bytes, std::size_t size, std::size_t& read)
{
    read = 0;
    // An own descriptor may be open for reading too; opening its file
    // afresh may be refused, or need a descriptor more than the process may
    // have.
    if (target.as_is.is_open()) {
        if (read_from_start(target.as_is, bytes, size, read) == 0) {
            return 0;
        }
    }
    // An earlier file is opened once for both, where it may be.
    Handle file = target.found == Found::file ? reopen(target, O_RDWR) : Handle();
    const bool kept = file.is_open();
    if (!kept) {
        file = reopen(target, O_RDONLY);
        if (!file.is_open()) {
            return gone_meanwhile(errno);
        }
    }
    const int error = read_from_start(file, bytes, size, read);
    if (kept && !target.held.old_file.is_open()) {
        target.held.old_file = std::move(file);
        target.held.old_file_readable = true;
    }
    return error;
}

int open_old_file(Target& target)
{
    if (target.held.old_file.is_open()) {
        return 0;
    }
    target.held.old_file = reopen(target, O_WRONLY);
    return target.held.old_file.is_open() ? 0 : gone_meanwhile(errno);
}

int open_as_is(Target& target)
{
    if (target.as_is.is_open()) {
        return 0; // one of the process's own
    }
    // Without O_NONBLOCK: a FIFO waits for its reader, as a shell's
    // redirection does. With O_CREAT, as there: the system protects FIFOs in
    // shared folders only from such opens.
    Handle opened(open(target.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_CREAT, 0600));
    if (!opened.is_open()) {
        return errno;
    }
    struct stat status {};
    if (fstat(fd(opened), &status) != 0 || !is_file_seen(target.found_file, status)) {
        // Gone meanwhile: what this open made in its place goes too.
        struct stat named {};
        if (S_ISREG(status.st_mode) && status.st_size == 0 && lstat(target.name.c_str(), &named) == 0 &&
            same_file(named, status) && unlink(target.name.c_str()) != 0) {
            return errno;
        }
        return EAGAIN;
    }
    target.as_is = std::move(opened);
    return 0;
}

int check_name_still_fits(const Target& target)
{
    struct stat there {};
    if (fstatat(fd(target.folder.handle()), target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISREG(there.st_mode)) {
        return 0; // a link or the like is replaced itself, never what it leads to
    }
    if (is_file_seen(target.found_file, there) && target.held.old_file_readable) {
        return check_unprotected(target.held.old_file, target.protected_files);
    }
    const Handle file(openat(fd(target.folder.handle()), target.name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.is_open()) {
        return errno == ENOENT ? 0 : errno;
    }
    return check_unprotected(file, target.protected_files);
}

// The earlier file, held since the look-up: written once the name still
// leads to it, looked at through a file of its own, since the one held may
// only write.
int platform::open_in_place(Target& target, Handle& file)
{
    const Handle now = reopen(target, O_RDONLY);
    if (!now.is_open()) {
        return errno;
    }
    if (const int error = check_unprotected(now, target.protected_files); error != 0) {
        return error;
    }
    file = std::move(target.held.old_file);
    return 0;
}

void let_go_of_old_file(Target& target)
{
    static_cast<void>(target.held.old_file.close()); // only read: nothing of it to lose
    target.held.old_file_readable = false;
}

bool old_file_as_it_was(const Target& target)
{
    struct stat there {};
    return has_old_file(target) &&
           fstatat(fd(target.folder.handle()), target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           is_file_seen(target.found_file, there) && there.st_size == target.found_file.size;
}

} // namespace qormml
