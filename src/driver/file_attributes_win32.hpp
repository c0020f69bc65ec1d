#pragma once

// What belongs to a Windows file besides its text, and goes over to the new
// file that takes its place: the hidden, system and not-content-indexed
// attributes, and where this process may, its owner, group and access
// list.

#include <windows.h>

namespace qormml::win32 {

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

// What a file hands on to the one that replaces it.
struct KeptAttributes {
    DWORD attributes = 0;
    Security security; // where this process may read it
};

// Sets a file's attributes (hidden, system and the like): 0, or the errno
// value of why not.
int set_attributes(HANDLE file, DWORD attributes);

// Reads them from an open file, its security only `with_security` (where
// the handle may read it). 0, or the errno value of what failed.
int read_kept(HANDLE file, DWORD attributes, bool with_security, KeptAttributes& kept);

// Gives them to a new file. Its archive attribute stays set: it says that
// the file changed since it was last backed up, as it has. Of the security,
// only what differs from what the new file got from its folder is written,
// and what this process may not give, or the file system cannot hold, is
// left out. 0, or the errno value of what failed.
int give_kept(HANDLE file, const KeptAttributes& kept);

} // namespace qormml::win32
