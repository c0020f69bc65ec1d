// What a Windows file hands on to the file that takes its place: the
// hidden, system and not-content-indexed attributes, and where this process
// may, its owner, group and access list.

#include "driver/disk/file_attributes.hpp"

#include "driver/disk/handle_win32.hpp"

#include <aclapi.h>
#include <cstring>
#include <windows.h>

namespace qormml {

namespace {

using win32::errno_of;

// What this process may not do to a file, or its file system cannot hold.
bool may_not_or_cannot(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_OWNER:
    case ERROR_INVALID_PRIMARY_GROUP:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return true;
    default:
        return false;
    }
}

bool same_sid(PSID one, PSID other) noexcept
{
    return one == nullptr || other == nullptr ? one == other : EqualSid(one, other) != 0;
}

bool same_list(PACL one, PACL other) noexcept
{
    if (one == nullptr || other == nullptr) {
        return one == other;
    }
    ACL_SIZE_INFORMATION one_size{};
    ACL_SIZE_INFORMATION other_size{};
    if (GetAclInformation(one, &one_size, sizeof one_size, AclSizeInformation) == 0 ||
        GetAclInformation(other, &other_size, sizeof other_size, AclSizeInformation) == 0) {
        return false;
    }
    return one_size.AceCount == other_size.AceCount && one_size.AclBytesInUse == other_size.AclBytesInUse &&
           std::memcmp(one, other, one_size.AclBytesInUse) == 0;
}

// A file's owner, group and access list, read through a handle.
class Security {
public:
    Security() noexcept = default;
    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;
    ~Security();

    // 0, or the system's error.
    DWORD read(HANDLE file);
    bool known() const noexcept { return descriptor_ != nullptr; }

    bool same_owner(const Security& other) const noexcept;
    bool same_access(const Security& other) const noexcept;

    // Gives the file this owner and group: 0, or the system's error.
    DWORD give_owner(HANDLE file) const;
    // Gives the file this access list, and what it inherits from its
    // folder it takes from its own: 0, or the system's error.
    DWORD give_access(HANDLE file) const;

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr; // holds the three below
    PSID owner_ = nullptr;
    PSID group_ = nullptr;
    PACL access_list_ = nullptr;
    bool inherits_ = true;
};

Security::~Security()
{
    if (descriptor_ != nullptr) {
        LocalFree(descriptor_);
    }
}

DWORD Security::read(HANDLE file)
{
    const DWORD error = GetSecurityInfo(
        file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner_, &group_, &access_list_, nullptr, &descriptor_);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor_, &control, &revision) != 0) {
        inherits_ = (control & SE_DACL_PROTECTED) == 0;
    }
    return 0;
}

bool Security::same_owner(const Security& other) const noexcept
{
    return same_sid(owner_, other.owner_) && same_sid(group_, other.group_);
}

bool Security::same_access(const Security& other) const noexcept
{
    return inherits_ == other.inherits_ && same_list(access_list_, other.access_list_);
}

DWORD Security::give_owner(HANDLE file) const
{
    return SetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, owner_,
                           group_, nullptr, nullptr);
}

DWORD Security::give_access(HANDLE file) const
{
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        (inherits_ ? UNPROTECTED_DACL_SECURITY_INFORMATION : PROTECTED_DACL_SECURITY_INFORMATION);
    return SetSecurityInfo(file, SE_FILE_OBJECT, which, nullptr, nullptr, access_list_, nullptr);
}

// Sets a file's attributes (hidden, system and the like): 0, or the errno
// value of why not.
int set_attributes(const Handle& file, DWORD attributes)
{
    FILE_BASIC_INFO basic{}; // times of 0 stay as they are, and so would attributes of 0
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(win32::handle_of(file), FileBasicInfo, &basic, sizeof basic) != 0
               ? 0
               : errno_of(GetLastError());
}

// Gives `to` the owner, group and access list of `from`, where they differ
// from what the new file got from its folder. What this process may not
// read or give, or the file system cannot hold, is left out.
int copy_security(const Handle& from, const Handle& to)
{
    Security kept;
    if (const DWORD error = kept.read(win32::handle_of(from)); error != 0) {
        return may_not_or_cannot(error) ? 0 : errno_of(error);
    }
    // Most files have just what their folder gives every new file: nothing
    // to write then.
    Security own;
    if (const DWORD error = own.read(win32::handle_of(to)); error != 0) {
        return may_not_or_cannot(error) ? 0 : errno_of(error);
    }
    if (!kept.same_owner(own)) {
        if (const DWORD error = kept.give_owner(win32::handle_of(to)); error != 0 && !may_not_or_cannot(error)) {
            return errno_of(error);
        }
    }
    if (!kept.same_access(own)) {
        if (const DWORD error = kept.give_access(win32::handle_of(to)); error != 0 && !may_not_or_cannot(error)) {
            return errno_of(error);
        }
    }
    return 0;
}

// The attributes of an open file: 0, or the errno value of why not.
int attributes_of(const Handle& file, DWORD& attributes)
{
    FileSeen seen;
    const DWORD error = win32::identify(file, seen, attributes);
    return error == 0 ? 0 : errno_of(error);
}

} // namespace

// The new file's archive attribute stays set: it says that the file changed
// since it was last backed up, as it has.
int copy_attributes(const Handle& from, const Handle& to)
{
    constexpr DWORD handed_on = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD attributes = 0;
    if (const int error = attributes_of(from, attributes); error != 0) {
        return error;
    }
    if (const int error = set_attributes(to, (attributes & handed_on) | FILE_ATTRIBUTE_ARCHIVE); error != 0) {
        return error;
    }
    return copy_security(from, to);
}

// A new file is made hidden, until it takes its name: shown then, with what
// else it was made with.
int give_usual_mode(const Handle& file)
{
    DWORD attributes = 0;
    if (const int error = attributes_of(file, attributes); error != 0) {
        return error;
    }
    return set_attributes(file, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
}

} // namespace qormml
