#pragma once

// What the console shows, as the tests expect it: each text with CR LF.

#include "driver/messages.hpp"

#include <string>

namespace qormml::harness {

// A message printed followed by a line feed.
inline std::string line(const messages::ConsoleText& message)
{
    return std::string(message.cp932) + "\r\n";
}

// The three banner lines, the first followed by an empty one.
inline std::string banner()
{
    return line(messages::banner_stars) + "\r\n" + line(messages::banner_title) + line(messages::banner_credit);
}

inline const std::string abnormal_termination = "\r\nAbnormal program termination\r\n";

} // namespace qormml::harness
