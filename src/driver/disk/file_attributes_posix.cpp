// Owner, mode, access control lists and extended attributes on Linux and
// other POSIX systems. Access control lists are extended attributes of
// their own (system.posix_acl_access and _default) and go with the rest.

#include "driver/disk/file_attributes.hpp"

#include "driver/disk/handle_posix.hpp"

#include <cerrno>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qormml {

namespace {

// The file system cannot hold it: a FUSE file system without the call
// (FAT through fusefat answers fchmod so), or one without such a thing.
// Left out, as `cp` and `sed -i` leave it out; ENOTSUP is EOPNOTSUPP on
// Linux, but need not be elsewhere.
bool cannot_hold(int error)
{
    return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// A file of another user's may be given away only by root; an owner this
// user namespace cannot name is refused as not valid.
bool may_not_give_owner(int error)
{
    return error == EPERM || error == EINVAL || cannot_hold(error);
}

// A mode refused for the process's own new file is one the file system
// cannot hold: the kernel's FAT refuses any it cannot keep with EPERM.
int set_mode(int file, mode_t mode)
{
    if (fchmod(file, mode) == 0 || cannot_hold(errno) || errno == EPERM) {
        return 0;
    }
    return errno;
}

// The earlier file's owner and group, where this process may give them;
// its own group at least, where only that may be given.
int copy_owner(const struct stat& old_status, const struct stat& now, int to)
{
    // Most files are the user's own: no change of owner to write then.
    if ((now.st_uid == old_status.st_uid && now.st_gid == old_status.st_gid) ||
        fchown(to, old_status.st_uid, old_status.st_gid) == 0) {
        return 0;
    }
    if (!may_not_give_owner(errno)) {
        return errno;
    }
    if (fchown(to, static_cast<uid_t>(-1), old_status.st_gid) != 0 && !may_not_give_owner(errno)) {
        return errno;
    }
    return 0;
}

// The access control lists that the folder's default list gave the new file
// and the earlier file did not have. Asked first: a removal of what is not
// there still costs a write to the file system's journal.
int remove_inherited_acls(int from, int to)
{
    for (const char* inherited : {"system.posix_acl_access", "system.posix_acl_default"}) {
        if (fgetxattr(to, inherited, nullptr, 0) < 0) {
            if (errno == ENODATA || cannot_hold(errno)) {
                continue; // none given
            }
            return errno;
        }
        if (fgetxattr(from, inherited, nullptr, 0) >= 0) {
            continue; // copied with the rest
        }
        if (errno != ENODATA && !cannot_hold(errno)) {
            return errno;
        }
        if (fremovexattr(to, inherited) != 0 && errno != ENODATA && !cannot_hold(errno)) {
            return errno;
        }
    }
    return 0;
}

// The mode, without the set-user-ID and set-group-ID bits of an owner or
// group the new file did not get.
int copy_mode(const struct stat& old_status, int to)
{
    struct stat now {};
    if (fstat(to, &now) != 0) {
        return errno;
    }
    mode_t mode = old_status.st_mode & 07777;
    if (now.st_uid != old_status.st_uid) {
        mode &= ~static_cast<mode_t>(S_ISUID);
    }
    if (now.st_gid != old_status.st_gid) {
        mode &= ~static_cast<mode_t>(S_ISGID);
    }
    if (fchmod(to, mode) == 0) {
        return 0;
    }
    // A mode the file system cannot hold is left out only where the new
    // file gives no one more than the earlier one did, as on FAT, where
    // every file has the one mode the medium is mounted with. Otherwise the
    // refusal is this process's own (a file given to its owner that this
    // process may not change then), and a private file would be replaced
    // by one that others may read.
    if ((cannot_hold(errno) || errno == EPERM) && (now.st_mode & 07777 & ~mode) == 0) {
        return 0;
    }
    return errno;
}

// Every extended attribute, from one file to the other. One that is gone
// meanwhile is left out, and so is one that this process may not set or
// the file system cannot hold.
int copy_extended_attributes(int from, int to)
{
    const ssize_t list_size = flistxattr(from, nullptr, 0);
    if (list_size <= 0) {
        return list_size == 0 || cannot_hold(errno) ? 0 : errno; // none, or none on this file system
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
            if (errno == ENODATA || cannot_hold(errno)) {
                continue;
            }
            return errno;
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = fgetxattr(from, name, value.data(), value.size());
        if (got < 0) {
            if (errno == ENODATA) {
                continue;
            }
            return errno;
        }
        if (fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) != 0 && !cannot_hold(errno) &&
            errno != EPERM) {
            return errno;
        }
    }
    return 0;
}

} // namespace

int copy_attributes(const Handle& from, const Handle& to)
{
    struct stat old_status {};
    struct stat now {};
    if (fstat(fd(from), &old_status) != 0 || fstat(fd(to), &now) != 0) {
        return errno;
    }
    if (const int error = copy_owner(old_status, now, fd(to)); error != 0) {
        return error;
    }
    if (const int error = remove_inherited_acls(fd(from), fd(to)); error != 0) {
        return error;
    }
    if (const int error = copy_mode(old_status, fd(to)); error != 0) {
        return error;
    }
    return copy_extended_attributes(fd(from), fd(to));
}

int give_usual_mode(const Handle& file)
{
    const mode_t mask = umask(0);
    umask(mask);
    return set_mode(fd(file), 0666 & ~mask);
}

} // namespace qormml
