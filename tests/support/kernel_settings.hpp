#pragma once

// A kernel setting (a file below /proc/sys) changed for one test, and put
// back with the object.

#include <string>

namespace qormml::harness {

// The setting is the whole machine's: tests that change one take turns, in
// this run and in any other on the machine, through a lock of a file in the
// temporary folder.
class KernelSetting {
public:
    KernelSetting(std::string path, const std::string& value);
    ~KernelSetting();
    KernelSetting(const KernelSetting&) = delete;
    KernelSetting& operator=(const KernelSetting&) = delete;
    // Whether the setting took the value.
    bool ok() const { return ok_; }

private:
    int lock_;
    std::string path_;
    std::string old_;
    bool ok_ = false;
};

} // namespace qormml::harness
