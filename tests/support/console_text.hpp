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
    return std::string(messages::mml_before_name.cp932) + mml_name +
           std::string(messages::write_failed_before_reason.cp932) + reason +
           std::string(messages::reason_after.cp932) +
           (old_file_kept ? std::string(messages::earlier_file_kept.cp932) : std::string()) + "\r\n";
}

// A refusal of the MML file, with the line that says why.
inline std::string cannot_create(const std::string& mml_name, const std::string& reason)
{
    return line(messages::cannot_create_mml) + std::string(messages::mml_before_name.cp932) + mml_name +
           std::string(messages::create_failed_before_reason.cp932) + reason +
           std::string(messages::reason_after.cp932) + "\r\n";
}

// A song that is there but cannot be read, with the line that says why.
inline std::string unreadable_song(const std::string& song_name, const std::string& reason)
{
    return line(messages::song_not_found) + std::string(messages::song_before_name.cp932) + song_name +
           std::string(messages::song_unreadable_before_reason.cp932) + reason +
           std::string(messages::reason_after.cp932) + "\r\n";
}

inline const std::string abnormal_termination = "\r\nAbnormal program termination\r\n";

} // namespace qormml::harness
