#include "support/attributes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace qormml::harness {

std::string extended_attribute(const std::filesystem::path& file, const char* name)
{
    std::array<char, 1024> value{};
    const ssize_t size = getxattr(file.c_str(), name, value.data(), value.size());
    return size < 0 ? std::string("none: ") + std::strerror(errno)
                    : std::string(value.data(), static_cast<std::size_t>(size));
}

Attributes attributes_of(const std::filesystem::path& file)
{
    struct stat status {};
    EXPECT_EQ(stat(file.c_str(), &status), 0);
    return {status.st_uid, status.st_gid, status.st_mode & 07777, extended_attribute(file, "system.posix_acl_access"),
            extended_attribute(file, "user.comment")};
}

std::ostream& operator<<(std::ostream& out, const Attributes& a)
{
    return out << "owner " << a.owner << ", group " << a.group << ", mode " << std::oct << a.mode << std::dec
               << ", ACL of " << a.acl.size() << " bytes, comment \"" << a.comment << "\"";
}

} // namespace qormml::harness
