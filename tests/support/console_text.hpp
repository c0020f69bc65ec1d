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

// The line that says why the MML file could not be written out.
inline std::string write_failure(const std::string& mml_name, const std::string& reason, bool old_file_kept)
{
    return std::string(messages::write_failed_before_name.cp932) + mml_name +
           std::string(messages::write_failed_before_reason.cp932) + reason +
           std::string(messages::write_failed_after_reason.cp932) +
           (old_file_kept ? std::string(messages::earlier_file_kept.cp932) : std::string()) + "\r\n";
}

inline const std::string abnormal_termination = "\r\nAbnormal program termination\r\n";

} // namespace qormml::harness
