#pragma once

// Wine gives its programs the ANSI code page of the locale: 932 for ja_JP,
// 1252 for en_US. Both are made once, on first use, into a folder of the
// tests' own (LOCPATH), with UTF-8 for the names that pass between the test
// and wine, so that the machine's own locales stay as they are.

#include "support/run_program.hpp"

#include <string>

namespace qormml::harness {

inline constexpr const char* code_page_932 = "ja_JP.UTF-8";
inline constexpr const char* code_page_1252 = "en_US.UTF-8";

// Why the locales cannot be had here; "" where they are made.
const std::string& locales_missing();

// Runs the child in that locale, one of the two above.
ChildSetup in_locale(const char* locale);

} // namespace qormml::harness
