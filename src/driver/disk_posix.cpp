// The MML file's disk on Linux and other POSIX systems.
//
// Names are looked up once, by the system, and from then on the files are
// reached through descriptors: the target's folder, the file it found, the
// earlier file. A name is used again only inside that folder, and only once
// it has been checked to lead to the file looked at.

#include "driver/disk.hpp"

#include "driver/signal_guard.hpp"
#include "song/song_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qormml::disk {

namespace {

// As many links as the system itself follows in one name.
constexpr std::size_t most_links = 40;

struct PathParts {
    std::string folder; // "" for the current one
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

const char* folder_or_here(const std::string& folder)
{
    return folder.empty() ? "." : folder.c_str();
}

int as_fd(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

bool same_inode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_found(const MmlTarget& target, const struct stat& status)
{
    return status.st_dev == target.found_device && status.st_ino == target.found_inode;
}

void remember_found(MmlTarget& target, const struct stat& status)
{
    target.found_device = status.st_dev;
    target.found_inode = status.st_ino;
}

std::string proc_fd_path(int descriptor)
{
    return "/proc/self/fd/" + std::to_string(descriptor);
}

bool all_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string read_link(const std::string& path)
{
    std::array<char, PATH_MAX> text{};
    const ssize_t size = readlink(path.c_str(), text.data(), text.size());
    return size > 0 ? std::string(text.data(), static_cast<std::size_t>(size)) : std::string();
}

// The process's own descriptor that a name leads to, or -1. Such
// names go through the links of /proc/PID/fd; opening one there would open
// the file behind the descriptor afresh, at its start, and not where the
// descriptor writes. Every link of the name's last part is followed, and
// each folder on the way is asked where it really is.
int own_descriptor(const std::string& link_name)
{
    const std::string pid = std::to_string(getpid());
    const std::string own_folders[] = {"/proc/" + pid + "/fd", "/proc/" + pid + "/task/" + pid + "/fd"};
    std::string path = link_name;
    for (std::size_t link = 0; link < most_links; ++link) {
        const PathParts parts = split_path(path);
        if (char* real = realpath(folder_or_here(parts.folder), nullptr); real != nullptr) {
            const std::string folder = real;
            std::free(real);
            if ((folder == own_folders[0] || folder == own_folders[1]) && all_digits(parts.name) &&
                parts.name.size() < 10) {
                return std::atoi(parts.name.c_str());
            }
        }
        const std::string target = read_link(path);
        if (target.empty()) {
            return -1;
        }
        path = target.front() == '/' || parts.folder.empty() ? target : parts.folder + '/' + target;
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return -1;
        }
    }
    return -1;
}

int look_up_stream(int own, const std::string& mml_name, MmlTarget& target)
{
    const int flags = fcntl(own, F_GETFL);
    if (flags < 0) {
        return errno;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        return EBADF; // a stream that only reads
    }
    struct stat status {};
    if (fstat(own, &status) != 0) {
        return errno;
    }
    target.found = Found::stream;
    target.is_regular = S_ISREG(status.st_mode);
    target.name = mml_name;
    remember_found(target, status);
    target.found_handle = open(proc_fd_path(own).c_str(), O_PATH | O_CLOEXEC);
    target.stream = fcntl(own, F_DUPFD_CLOEXEC, 3);
    return target.stream < 0 ? errno : 0;
}

// Whether the system follows a link for this process where the links in
// sticky folders that anyone may write are protected (fs.protected_symlinks):
// there, only a link of the process's own user or of the folder's owner.
bool system_follows(const struct stat& folder, const struct stat& link)
{
    std::array<char, 2> setting{};
    const int file = open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
    const bool protected_links = file < 0 || read(file, setting.data(), 1) != 1 || setting[0] != '0';
    if (file >= 0) {
        close(file);
    }
    return !protected_links || link.st_uid == geteuid() ||
           (folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || folder.st_uid == link.st_uid;
}

// No file of that name: the new one goes where the name points, through
// any links to nothing. The system cannot follow those for this process, so
// they are followed here, one link at a time, each opened itself and read
// through that handle, under the system's own rule for links in shared
// folders: a link put there meanwhile is read and judged as the very link
// it is.
int look_up_new(const std::string& mml_name, MmlTarget& target)
{
    std::string path = mml_name;
    for (std::size_t link = 0;; ++link) {
        PathParts parts = split_path(path);
        if (parts.name.empty()) {
            return EISDIR; // a trailing slash names a folder
        }
        const int folder = open(folder_or_here(parts.folder), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            return errno;
        }
        const int named = openat(folder, parts.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (named < 0) {
            const int error = errno;
            if (error != ENOENT) {
                close(folder);
                return error;
            }
            target.found = Found::nothing;
            target.folder_handle = folder;
            target.folder = std::move(parts.folder);
            target.name = std::move(parts.name);
            return 0;
        }
        struct stat status {};
        struct stat folder_status {};
        int error = fstat(named, &status) != 0 || fstat(folder, &folder_status) != 0 ? errno : 0;
        std::array<char, PATH_MAX> text{};
        ssize_t size = 0;
        if (error == 0 && !S_ISLNK(status.st_mode)) {
            error = EAGAIN; // a file appeared meanwhile
        } else if (error == 0 && link == most_links) {
            error = ELOOP;
        } else if (error == 0 && !system_follows(folder_status, status)) {
            error = EACCES;
        } else if (error == 0 && (size = readlinkat(named, "", text.data(), text.size())) <= 0) {
            error = size < 0 ? errno : ENOENT;
        }
        close(named);
        close(folder);
        if (error != 0) {
            return error;
        }
        const std::string next(text.data(), static_cast<std::size_t>(size));
        path = next.front() == '/' || parts.folder.empty() ? next : parts.folder + '/' + next;
    }
}

// An existing file: where it really is (past a link), its folder open, and
// the name in that folder checked to lead to the very file the system found.
int look_up_file(const std::string& mml_name, bool is_link, const struct stat& found, MmlTarget& target)
{
    PathParts parts;
    if (is_link) {
        char* real = realpath(mml_name.c_str(), nullptr);
        if (real == nullptr) {
            return errno;
        }
        parts = split_path(real);
        std::free(real);
    } else {
        parts = split_path(mml_name);
    }
    const int folder = open(folder_or_here(parts.folder), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return errno;
    }
    target.folder_handle = folder;
    struct stat there {};
    if (fstatat(folder, parts.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (!same_inode(there, found)) {
        return EAGAIN; // the name was changed while it was looked at
    }
    target.folder = std::move(parts.folder);
    target.name = std::move(parts.name);
    return 0;
}

// Opens the file found anew, checked to be that same file: through its
// folder where it has one, otherwise through /proc.
int reopen(const MmlTarget& target, int flags)
{
    const int base = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const int descriptor = target.folder_handle >= 0
                               ? openat(as_fd(target.folder_handle), target.name.c_str(), flags | base | O_NOFOLLOW)
                               : open(proc_fd_path(as_fd(target.found_handle)).c_str(), flags | base);
    if (descriptor < 0) {
        return -1;
    }
    struct stat opened {};
    if (fstat(descriptor, &opened) != 0 || !is_found(target, opened)) {
        close(descriptor);
        errno = EAGAIN;
        return -1;
    }
    return descriptor;
}

int write_all(int descriptor, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(descriptor, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// EEXIST where the file begins like a song, the system's error where it
// cannot be read, 0 otherwise.
int begins_like_a_song(int descriptor)
{
    std::array<std::uint8_t, signature_size> start{};
    const ssize_t read = pread(descriptor, start.data(), start.size(), 0);
    if (read < 0) {
        return errno;
    }
    return has_qor_signature(std::span(start.data(), static_cast<std::size_t>(read))) ? EEXIST : 0;
}

// Extended attributes, access control lists among them, from one file to
// another. What this process may not set, or the file system cannot hold,
// is left out.
int copy_extended_attributes(int from, int to)
{
    const ssize_t list_size = flistxattr(from, nullptr, 0);
    if (list_size <= 0) {
        return 0; // none, or no attributes on this file system
    }
    std::string names(static_cast<std::size_t>(list_size), '\0');
    const ssize_t listed = flistxattr(from, names.data(), names.size());
    if (listed < 0) {
        return errno;
    }
    names.resize(static_cast<std::size_t>(listed));
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::char_traits<char>::length(name) + 1;
        if (std::string_view(name) == "security.capability") {
            continue; // the system drops it from any file written to; new text gets none
        }
        const ssize_t size = fgetxattr(from, name, nullptr, 0);
        if (size < 0) {
            continue; // gone meanwhile
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = fgetxattr(from, name, value.data(), value.size());
        if (got < 0) {
            continue;
        }
        if (fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) != 0 && errno != ENOTSUP &&
            errno != EPERM) {
            return errno;
        }
    }
    return 0;
}

// What the new file takes over: for a new name, what a file made under it
// would have (an unnamed file was made so; a named one, made for its owner
// alone, gets the usual mode); otherwise the earlier file's owner and group
// (where this process may give them), mode (set-user-ID and set-group-ID only
// with the owner and group they belong to) and extended attributes, and no
// access control list that the folder gave the new file and the earlier
// file did not have.
int take_attributes(const MmlTarget& target, int descriptor)
{
    if (!target.replaces) {
        if (target.new_file >= 0) {
            return 0;
        }
        const mode_t mask = umask(0);
        umask(mask);
        return fchmod(descriptor, 0666 & ~mask) != 0 ? errno : 0;
    }
    const int old_file = as_fd(target.old_file);
    struct stat old_status {};
    if (fstat(old_file, &old_status) != 0) {
        return errno;
    }
    struct stat now {};
    if (fstat(descriptor, &now) != 0) {
        return errno;
    }
    // Most files are the user's own: no change of owner to write then.
    if ((now.st_uid != old_status.st_uid || now.st_gid != old_status.st_gid) &&
        fchown(descriptor, old_status.st_uid, old_status.st_gid) != 0) {
        static_cast<void>(fchown(descriptor, static_cast<uid_t>(-1), old_status.st_gid));
    }
    if (fstat(descriptor, &now) != 0) {
        return errno;
    }
    // Asked first: a removal of what is not there still costs a write to
    // the file system's journal.
    for (const char* inherited : {"system.posix_acl_access", "system.posix_acl_default"}) {
        if (fgetxattr(descriptor, inherited, nullptr, 0) >= 0 && fgetxattr(old_file, inherited, nullptr, 0) < 0 &&
            errno == ENODATA) {
            static_cast<void>(fremovexattr(descriptor, inherited));
        }
    }
    mode_t mode = old_status.st_mode & 07777;
    if (now.st_uid != old_status.st_uid) {
        mode &= ~static_cast<mode_t>(S_ISUID);
    }
    if (now.st_gid != old_status.st_gid) {
        mode &= ~static_cast<mode_t>(S_ISGID);
    }
    if (fchmod(descriptor, mode) != 0) {
        return errno;
    }
    return copy_extended_attributes(old_file, descriptor);
}

// Whether the target's name may be replaced now: it leads to no file, or to
// one that is not a song and can be read to tell. Another run may have put
// its own file there meanwhile, or the user saved a song over the MML file:
// the name is looked at again, whatever it led to before.
int check_name_still_fits(const MmlTarget& target)
{
    const int folder = as_fd(target.folder_handle);
    struct stat there {};
    if (fstatat(folder, target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISREG(there.st_mode)) {
        return 0; // a link or the like is replaced itself, never what it leads to
    }
    if (is_found(target, there) && target.old_file_readable) {
        return begins_like_a_song(as_fd(target.old_file));
    }
    const int descriptor = openat(folder, target.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return errno == ENOENT ? 0 : errno;
    }
    const int error = begins_like_a_song(descriptor);
    close(descriptor);
    return error;
}

// Makes a file under a free new name in the target's folder with `make`.
// Returns the name, or "" with errno saying why none could be made.
template <typename Make>
std::string claim_new_name(Make make)
{
    std::random_device random;
    for (int attempt = 0; attempt < new_name_attempts; ++attempt) {
        std::string name = new_file_name(random);
        if (make(name)) {
            return name;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    errno = EEXIST;
    return {};
}

// Makes a new file of a free new name in the folder, for its owner alone
// and never through a link. Returns the name, or "" with errno saying why.
std::string make_named_file(int folder, int& descriptor)
{
    return claim_new_name([&](const std::string& candidate) {
        descriptor = openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return descriptor >= 0;
    });
}

// Moves the named new file over the target, or gives it the target's name
// where there was none. Removes it on failure.
int move_into_place(const MmlTarget& target, const std::string& new_name)
{
    const int folder = as_fd(target.folder_handle);
    if (!target.replaces) {
        // A hard link never replaces a file that appeared meanwhile.
        if (linkat(folder, new_name.c_str(), folder, target.name.c_str(), 0) == 0) {
            unlinkat(folder, new_name.c_str(), 0);
            return 0;
        }
    }
    int error = check_name_still_fits(target);
    if (error == 0 && renameat(folder, new_name.c_str(), folder, target.name.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlinkat(folder, new_name.c_str(), 0);
    }
    return error;
}

// The unnamed file, written at the end: it gets its name only once it is
// whole, and a name of its own only from linkat to rename.
int put_unnamed_file(MmlTarget& target, std::string_view text)
{
    const int descriptor = as_fd(target.new_file);
    if (const int error = write_all(descriptor, text); error != 0) {
        return error;
    }
    if (const int error = take_attributes(target, descriptor); error != 0) {
        return error;
    }
    const std::string handle = proc_fd_path(descriptor);
    const int folder = as_fd(target.folder_handle);
    if (!target.replaces) {
        if (linkat(AT_FDCWD, handle.c_str(), folder, target.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    const SignalGuard guard;
    const std::string name = claim_new_name([&](const std::string& candidate) {
        return linkat(AT_FDCWD, handle.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    if (name.empty()) {
        return errno;
    }
    return move_into_place(target, name);
}

// Where the folder takes no unnamed file: a named one, made, written and
// moved in place with every signal held back.
int put_named_file(MmlTarget& target, std::string_view text)
{
    const int folder = as_fd(target.folder_handle);
    const SignalGuard guard;
    int descriptor = -1;
    const std::string name = make_named_file(folder, descriptor);
    if (name.empty()) {
        return errno;
    }
    int error = write_all(descriptor, text);
    if (error == 0) {
        error = take_attributes(target, descriptor);
    }
    if (close(descriptor) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        unlinkat(folder, name.c_str(), 0);
        return error;
    }
    return move_into_place(target, name);
}

// Writes zeros from `from` to `to`, where a file is to grow.
int grow_with_zeros(int descriptor, off_t from, off_t to)
{
    static constexpr std::array<char, 4096> zeros{};
    for (off_t at = from; at < to;) {
        const auto piece = static_cast<std::size_t>(std::min<off_t>(to - at, static_cast<off_t>(zeros.size())));
        const ssize_t written = pwrite(descriptor, zeros.data(), piece, at);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        at += written;
    }
    return 0;
}

} // namespace

void close_handle(std::intptr_t& handle)
{
    if (handle >= 0) {
        close(as_fd(handle));
        handle = -1;
    }
}

int look_up(const std::string& mml_name, MmlTarget& target)
{
    // The process's own streams are reached through links, or named in
    // /proc/PID/fd where they are not open at all; so are the files behind
    // links.
    struct stat named {};
    const bool named_file = lstat(mml_name.c_str(), &named) == 0;
    const bool is_link = named_file && S_ISLNK(named.st_mode);
    if (const int own = is_link || !named_file ? own_descriptor(mml_name) : -1; own >= 0) {
        return look_up_stream(own, mml_name, target);
    }
    const int found = open(mml_name.c_str(), O_PATH | O_CLOEXEC);
    if (found < 0) {
        return errno == ENOENT ? look_up_new(mml_name, target) : errno;
    }
    target.found_handle = found;
    struct stat status {};
    if (fstat(found, &status) != 0) {
        return errno;
    }
    remember_found(target, status);
    if (S_ISDIR(status.st_mode)) {
        target.found = Found::folder;
        return 0;
    }
    if (!S_ISREG(status.st_mode)) {
        target.found = Found::stream; // a device, a FIFO: written as it is
        target.name = mml_name;
        return 0;
    }
    target.found = Found::regular_file;
    target.is_regular = true;
    return look_up_file(mml_name, is_link, status, target);
}

bool is_file(const MmlTarget& target, const std::string& name)
{
    struct stat named {};
    return target.found != Found::nothing && stat(name.c_str(), &named) == 0 && is_found(target, named);
}

int read_start(MmlTarget& target, std::uint8_t* bytes, std::size_t size, std::size_t& read)
{
    read = 0;
    // A stream may be open for reading too; opening its file afresh may be
    // refused, or need a descriptor more than the process may have.
    if (target.stream >= 0) {
        if (const ssize_t got = pread(as_fd(target.stream), bytes, size, 0); got >= 0) {
            read = static_cast<std::size_t>(got);
            return 0;
        }
    }
    // An earlier file is opened once for both, where it may be.
    int descriptor = target.found == Found::regular_file ? reopen(target, O_RDWR) : -1;
    const bool kept = descriptor >= 0;
    if (!kept) {
        descriptor = reopen(target, O_RDONLY);
        if (descriptor < 0) {
            return errno;
        }
    }
    const ssize_t got = pread(descriptor, bytes, size, 0);
    const int error = got < 0 ? errno : 0;
    if (kept && target.old_file < 0) {
        target.old_file = descriptor;
        target.old_file_readable = true;
    } else {
        close(descriptor);
    }
    read = got > 0 ? static_cast<std::size_t>(got) : 0;
    return error;
}

int open_old_file(MmlTarget& target)
{
    if (target.old_file >= 0) {
        return 0;
    }
    const int descriptor = reopen(target, O_WRONLY);
    if (descriptor < 0) {
        return errno;
    }
    target.old_file = descriptor;
    return 0;
}

int open_stream(MmlTarget& target)
{
    if (target.stream >= 0) {
        return 0; // one of the process's own
    }
    // Without O_NONBLOCK: a FIFO waits for its reader, as a shell's
    // redirection does. With O_CREAT, as there: the system protects FIFOs in
    // shared folders only from such opens.
    const int descriptor = open(target.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_CREAT, 0600);
    if (descriptor < 0) {
        return errno;
    }
    struct stat opened {};
    if (fstat(descriptor, &opened) != 0 || !is_found(target, opened)) {
        // Gone meanwhile: what this open made in its place goes too.
        struct stat named {};
        if (S_ISREG(opened.st_mode) && opened.st_size == 0 && lstat(target.name.c_str(), &named) == 0 &&
            same_inode(named, opened)) {
            unlink(target.name.c_str());
        }
        close(descriptor);
        return EAGAIN;
    }
    target.stream = descriptor;
    return 0;
}

int try_new_file(MmlTarget& target)
{
    const int folder = as_fd(target.folder_handle);
    // In a sticky folder only the file's owner, the folder's or root may
    // replace a file: for anyone else the folder takes no new file in its
    // place.
    struct stat folder_status {};
    struct stat old_status {};
    if (target.replaces && fstat(folder, &folder_status) == 0 && (folder_status.st_mode & S_ISVTX) != 0 &&
        fstat(as_fd(target.old_file), &old_status) == 0 && geteuid() != 0 && old_status.st_uid != geteuid() &&
        folder_status.st_uid != geteuid()) {
        return EPERM;
    }
    // An unnamed file can be given a name only through /proc.
    if (access("/proc/self/fd", X_OK) == 0) {
        // Unnamed, no other user can open it: made as any new file is, so
        // that the umask and the folder's default access list apply.
        const int descriptor = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            target.new_file = descriptor;
            return 0;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
            return errno;
        }
    }
    // No unnamed files here: make a named one and remove it again, held
    // from signals for that moment.
    const SignalGuard guard;
    int descriptor = -1;
    const std::string name = make_named_file(folder, descriptor);
    if (name.empty()) {
        return errno;
    }
    unlinkat(folder, name.c_str(), 0);
    close(descriptor);
    return 0;
}

bool refuses_new_files(int error)
{
    return error == EACCES || error == EPERM;
}

int put_new_file(MmlTarget& target, std::string_view text)
{
    return target.new_file >= 0 ? put_unnamed_file(target, text) : put_named_file(target, text);
}

int write_in_place(MmlTarget& target, std::string_view text, bool& touched)
{
    touched = false;
    const int descriptor = as_fd(target.old_file);
    // Every signal waits while the file is part old, part new.
    const SignalGuard guard;
    if (const int reader = reopen(target, O_RDONLY); reader < 0) {
        return errno;
    } else {
        const int error = begins_like_a_song(reader);
        close(reader);
        if (error != 0) {
            return error; // a song saved over it meanwhile
        }
    }
    const auto size = static_cast<off_t>(text.size());
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        text.size() > limit.rlim_cur) {
        return EFBIG;
    }
    struct stat old_status {};
    if (fstat(descriptor, &old_status) != 0) {
        return errno;
    }
    // The whole text's room first, so that a full disk stops the run
    // before the first byte of the earlier file changes.
    if (size > 0 && fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS) {
            return errno;
        }
        // No reservations here: the room the file already has is its own,
        // what it grows by is written as zeros first.
        if (const int error = grow_with_zeros(descriptor, old_status.st_size, size); error != 0) {
            static_cast<void>(ftruncate(descriptor, old_status.st_size));
            return error;
        }
    }
    touched = true;
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t written =
            pwrite(descriptor, text.data() + at, text.size() - at, static_cast<off_t>(at));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        at += static_cast<std::size_t>(written);
    }
    return ftruncate(descriptor, size) != 0 ? errno : 0;
}

int write_stream(MmlTarget& target, std::string_view text)
{
    return write_all(as_fd(target.stream), text);
}

} // namespace qormml::disk
