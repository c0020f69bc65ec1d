#include "driver/file_attributes_win32.hpp"

#include "driver/file_win32.hpp"

#include <aclapi.h>
#include <cstring>

namespace qormml::win32 {

namespace {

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

} // namespace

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

int set_attributes(HANDLE file, DWORD attributes)
{
    FILE_BASIC_INFO basic{}; // times of 0 stay as they are, and so would attributes of 0
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0 ? 0 : errno_of(GetLastError());
}

int read_kept(HANDLE file, DWORD attributes, bool with_security, KeptAttributes& kept)
{
    kept.attributes = attributes;
    if (with_security) {
        if (const DWORD error = kept.security.read(file); error != 0 && !may_not_or_cannot(error)) {
            return errno_of(error);
        }
    }
    return 0;
}

int give_kept(HANDLE file, const KeptAttributes& kept)
{
    constexpr DWORD handed_on = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (const int error = set_attributes(file, (kept.attributes & handed_on) | FILE_ATTRIBUTE_ARCHIVE); error != 0) {
        return error;
    }
    if (!kept.security.known()) {
        return 0;
    }
    // Most files have just what their folder gives every new file: nothing
    // to write then.
    Security own;
    if (const DWORD error = own.read(file); error != 0) {
        return may_not_or_cannot(error) ? 0 : errno_of(error);
    }
    if (!kept.security.same_owner(own)) {
        if (const DWORD error = kept.security.give_owner(file); error != 0 && !may_not_or_cannot(error)) {
            return errno_of(error);
        }
    }
    if (!kept.security.same_access(own)) {
        if (const DWORD error = kept.security.give_access(file); error != 0 && !may_not_or_cannot(error)) {
            return errno_of(error);
        }
    }
    return 0;
}

} // namespace qormml::win32
