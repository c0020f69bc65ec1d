#pragma once

#include <cctype>
#include <string>

namespace qormml::harness {

// A test case's description as a GoogleTest name: letters and digits kept,
// everything else an underscore.
inline std::string case_name(const char* what)
{
    std::string name = what;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// Names the cases of a parameterised test by their `what`.
struct NameByWhat {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        return case_name(info.param.what);
    }
};

} // namespace qormml::harness
