#include "support/kernel_settings.hpp"

#include "support/run_program.hpp"

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace qormml::harness {

KernelSetting::KernelSetting(std::string path, const std::string& value)
    : lock_(open((std::filesystem::temp_directory_path() / "qormml-test-kernel-settings.lock").c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC, 0600)),
      path_(std::move(path))
{
    flock(lock_, LOCK_EX);
    old_ = read_file(path_);
    write_file(path_, value);
    ok_ = read_file(path_) == value + "\n";
}

KernelSetting::~KernelSetting()
{
    write_file(path_, old_);
    close(lock_); // and the lock with it
}

} // namespace qormml::harness
