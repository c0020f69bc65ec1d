// Writing everything, for every platform, over each one's write_some_at().

#include "driver/disk/handle.hpp"

#include <cerrno>

namespace qormml {

int write_all_at(const Handle& file, std::string_view bytes, std::int64_t offset)
{
    while (!bytes.empty()) {
        std::size_t written = 0;
        if (const int error = platform::write_some_at(file, bytes, offset, written); error != 0) {
            if (error == EINTR) {
                continue;
            }
            return error;
        }
        bytes.remove_prefix(written);
        if (offset != where_it_writes) {
            offset += static_cast<std::int64_t>(written);
        }
    }
    return 0;
}

} // namespace qormml
