// The new file on Linux and other POSIX systems: unnamed where the folder
// makes unnamed files (O_TMPFILE), named from its making otherwise.

#include "driver/disk/new_file.hpp"

#include "driver/disk/handle_posix.hpp"
#include "driver/disk/file_attributes.hpp"

#include <cerrno>
#include <fcntl.h>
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
        unlinkat(fd(target_->folder_handle), name_.c_str(), 0);
    }
}

int NewFile::make(const Target& target)
{
    target_ = &target;
    const int folder = fd(target.folder_handle);
    // In a sticky folder only the file's owner, the folder's or root may
    // replace a file: for anyone else the folder takes no new file in its
    // place.
    struct stat folder_status {};
    struct stat old_status {};
    if (has_old_file(target) && fstat(folder, &folder_status) == 0 && (folder_status.st_mode & S_ISVTX) != 0 &&
        fstat(fd(target.old_file), &old_status) == 0 && geteuid() != 0 && old_status.st_uid != geteuid() &&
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
    // No unnamed files here: a named one, made and removed again, says
    // that the folder takes the new file.
    if (const int error = make_named(); error != 0) {
        return error;
    }
    return remove_name();
}

int NewFile::make_named()
{
    held_.emplace();
    int descriptor = -1;
    // For its owner alone, and never through a link.
    name_ = claim_new_name([&](const std::string& candidate) {
        descriptor = openat(fd(target_->folder_handle), candidate.c_str(),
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
    int error = unlinkat(fd(target_->folder_handle), name_.c_str(), 0) != 0 ? errno : 0;
    if (error == 0) {
        name_.clear();
    }
    if (const int closed = file_.close(); error == 0) {
        error = closed;
    }
    held_.reset();
    return error;
}

int NewFile::write(std::string_view text)
{
    if (!unnamed_) {
        if (const int error = make_named(); error != 0) {
            return error;
        }
    }
    return write_all_at(file_, text, 0);
}

int NewFile::take_attributes()
{
    if (has_old_file(*target_)) {
        return copy_attributes(target_->old_file, file_);
    }
    // An unnamed file was made as a file of that name would be; a named
    // one, made for its owner alone, gets the usual mode.
    return unnamed_ ? 0 : give_usual_mode(file_);
}

int NewFile::commit()
{
    const Target& target = *target_;
    const int folder = fd(target.folder_handle);
    if (unnamed_) {
        // The name comes from linkat, and a name of its own first where it
        // replaces a file: the system moves no unnamed file over another.
        const std::string handle = own_descriptor_path(fd(file_));
        if (!has_old_file(target)) {
            if (linkat(AT_FDCWD, handle.c_str(), folder, target.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                return named_as_target();
            }
            if (errno != EEXIST) {
                return errno;
            }
        }
        held_.emplace();
        name_ = claim_new_name([&](const std::string& candidate) {
            return linkat(AT_FDCWD, handle.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
        if (name_.empty()) {
            return errno;
        }
    } else {
        // Closed first: a network file system may say only then that a
        // write failed.
        if (const int error = file_.close(); error != 0) {
            return error;
        }
        // A hard link never replaces a file that appeared meanwhile. Where
        // the file system makes none, the name is looked at and moved to.
        if (!has_old_file(target) && linkat(folder, name_.c_str(), folder, target.name.c_str(), 0) == 0) {
            return remove_name();
        }
    }
    if (const int error = check_name_still_fits(target); error != 0) {
        return error;
    }
    if (renameat(folder, name_.c_str(), folder, target.name.c_str()) != 0) {
        return errno;
    }
    return named_as_target();
}

} // namespace qormml
