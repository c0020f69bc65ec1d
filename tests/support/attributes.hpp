#pragma once

// What a replaced file keeps, as `sed -i` keeps it: the owner, group, mode,
// access control list and an extended attribute.

#include <filesystem>
#include <ostream>
#include <string>
#include <sys/types.h>

namespace qormml::harness {

struct Attributes {
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string acl;     // system.posix_acl_access, as the system stores it
    std::string comment; // user.comment
    bool operator==(const Attributes&) const = default;
};

// The value of an extended attribute, or "none: " and why there is none.
std::string extended_attribute(const std::filesystem::path& file, const char* name);

Attributes attributes_of(const std::filesystem::path& file);

std::ostream& operator<<(std::ostream& out, const Attributes& a);

} // namespace qormml::harness
