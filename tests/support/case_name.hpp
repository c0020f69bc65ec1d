#pragma once

// The cases of a parameterised test, each named by its description.

#include <cctype>
#include <concepts>
#include <ostream>
#include <string>

namespace qormml::harness {

// What each table's case derives from: its description, given first. The
// constructor is implicit so that a row reads Case{"what it shows", ...},
// without braces of its own around the description.
struct NamedCase {
    NamedCase(const char* description) : what(description) {} // NOLINT: implicit on purpose
    const char* what;
};

// Failures name the case rather than dump its bytes. A template, so that
// GoogleTest takes it over its own printer, which matches any case exactly.
template <std::derived_from<NamedCase> Case>
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.what;
}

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
