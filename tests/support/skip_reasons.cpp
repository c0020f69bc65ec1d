// Each skipped test adds a line, its name and its reason, to the file that
// QORMML_SKIPPED_TESTS names, where ctest sets it: ctest itself shows a skip
// only as "***Skipped", and the run's last test lists these lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

class SkipReasons : public testing::EmptyTestEventListener {
public:
    explicit SkipReasons(const char* file) : file_(file) {}

private:
    void OnTestPartResult(const testing::TestPartResult& part) override
    {
        if (part.skipped()) {
            reason_ = part.message();
        }
    }

    void OnTestEnd(const testing::TestInfo& test) override
    {
        if (!test.result()->Skipped()) {
            return;
        }
        std::string reason = reason_.empty() ? "no reason given" : reason_;
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        const std::string line =
            std::string(test.test_suite_name()) + "." + test.name() + ": " + reason + "\n";
        // One write of one line, appended: the tests run as many processes
        // at once, each adding its own.
        const int fd = open(file_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
            close(fd);
        }
        reason_.clear();
    }

    const char* file_;
    std::string reason_;
};

[[maybe_unused]] const bool registered = [] {
    const char* file = std::getenv("QORMML_SKIPPED_TESTS");
    if (file != nullptr && *file != '\0') {
        // The list owns its listeners.
        testing::UnitTest::GetInstance()->listeners().Append(new SkipReasons(file));
    }
    return true;
}();

} // namespace
