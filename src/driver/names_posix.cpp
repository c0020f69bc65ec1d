#include "driver/names.hpp"

namespace qormml {

std::FILE* open_to_read(const std::string& name)
{
    return std::fopen(name.c_str(), "rb");
}

// A POSIX name is bytes, in no encoding the program could know: shown as
// it was given.
std::string console_name(std::string_view name)
{
    return std::string(name);
}

} // namespace qormml
