// The new file's own steps on Linux and other POSIX systems: unnamed where
// the folder makes unnamed files (O_TMPFILE), named from its making
// otherwise.

#include "driver/disk/new_file.hpp"

#include "driver/disk/handle_posix.hpp"
#include "driver/disk/file_attributes.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qormml {

namespace {

// Makes a file under a free new name with `make`, which takes the name and
// says whether it could. Returns the name, or "" with errno saying why none
// could be made.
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

} // namespace

NewFile::~NewFile()
{
    if (!name_.empty()) {
        unlinkat(fd(folder_.handle()), name_.c_str(), 0);
    }
}

// Asked of the folder's flags: a file system without them lets names go.
bool NewFile::folder_lets_names_go() const
{
    const Handle folder(openat(fd(folder_.handle()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    return !folder.is_open() || ioctl(fd(folder), FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_APPEND_FL) == 0;
}

int NewFile::make_unnamed(const Target& target)
{
    const int folder = fd(folder_.handle());
    // In a sticky folder only the file's owner, the folder's or root may
    // replace a file: for anyone else the folder takes no new file in its
    // place.
    struct stat folder_status {};
    struct stat old_status {};
    if (has_old_file(target) && fstat(folder, &folder_status) == 0 && (folder_status.st_mode & S_ISVTX) != 0 &&
        fstat(fd(target.held.old_file), &old_status) == 0 && geteuid() != 0 && old_status.st_uid != geteuid() &&
        folder_status.st_uid != geteuid()) {
        return EPERM;
    }
    // An unnamed file can be given a name only through /proc.
    if (access("/proc/self/fd", X_OK) == 0) {
        // Unnamed, no other user can open it: made as any new file is, so
        // that the umask and the folder's default access list apply.
        file_ = Handle(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (file_.is_open()) {
            unnamed_ = true;
            return 0;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
            return errno;
        }
    }
    return 0;
}

int NewFile::make_named()
{
    held_.emplace();
    int descriptor = -1;
    // For its owner alone, and never through a link.
    name_ = claim_new_name([&](const std::string& candidate) {
        descriptor = openat(fd(folder_.handle()), candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return descriptor >= 0;
    });
    if (name_.empty()) {
        const int error = errno;
        held_.reset();
        return error;
    }
    file_ = Handle(descriptor);
    return 0;
}

int NewFile::remove_name()
{
    int error = unlinkat(fd(folder_.handle()), name_.c_str(), 0) != 0 ? errno : 0;
    if (error == 0) {
        name_.clear();
    }
    if (const int closed = file_.close(); error == 0) {
        error = closed;
    }
    held_.reset();
    return error;
}

int NewFile::give_attributes(const Target& target)
{
    // An unnamed file was made as a file of that name would be; a named
    // one, made for its owner alone, gets the usual mode.
    const auto as_new = [&] { return unnamed_ ? 0 : give_usual_mode(file_); };
    if (!has_old_file(target)) {
        return as_new();
    }
    // From the file at the name now, which is the one this file replaces,
    // as on Windows: the earlier file is no longer held (let_go_of_old_file()).
    // On a file system that reaches files by their paths (gocryptfs,
    // ntfs-3g), a file opened is gone once another run has put its own in
    // its place: the name is opened again.
    constexpr int looks = 100;
    int error = ENOENT;
    for (int look = 0; error == ENOENT && look < looks; ++look) {
        const Handle there(openat(fd(folder_.handle()), target.name.c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!there.is_open()) {
            return errno == ENOENT || errno == ELOOP ? as_new() : errno; // none there, or a link, replaced itself
        }
        error = copy_attributes(there, file_);
    }
    return error;
}

// An unnamed file takes the name from linkat, and can be closed only once
// it has one: where the close then fails, the name is taken back, as long
// as it leads to this file still. A named one is closed first, and a hard
// link never replaces a file that appeared meanwhile either. Where the
// file system makes no hard links, the name is looked at and moved to.
int NewFile::take_name_if_free(const Target& target)
{
    const int folder = fd(folder_.handle());
    if (unnamed_) {
        struct stat made {};
        if (fstat(fd(file_), &made) != 0) {
            return errno;
        }
        const std::string handle = own_descriptor_path(fd(file_));
        if (linkat(AT_FDCWD, handle.c_str(), folder, target.name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            return errno;
        }
        const int error = file_.close();
        struct stat there {};
        if (error != 0 && fstatat(folder, target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(there, made)) {
            unlinkat(folder, target.name.c_str(), 0);
        }
        return error;
    }
    if (const int error = file_.close(); error != 0) {
        return error;
    }
    if (linkat(folder, name_.c_str(), folder, target.name.c_str(), 0) != 0) {
        return EEXIST;
    }
    return remove_name();
}

// The system moves no unnamed file over another: it gets a name of its own
// first. Then it is closed, and the close checked.
int NewFile::ready_to_replace()
{
    if (unnamed_) {
        const int folder = fd(folder_.handle());
        const std::string handle = own_descriptor_path(fd(file_));
        held_.emplace();
        name_ = claim_new_name([&](const std::string& candidate) {
            return linkat(AT_FDCWD, handle.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
        if (name_.empty()) {
            return errno;
        }
    }
    return file_.close();
}

int NewFile::replace_name(const Target& target)
{
    const int folder = fd(folder_.handle());
    return renameat(folder, name_.c_str(), folder, target.name.c_str()) != 0 ? errno : 0;
}

} // namespace qormml
