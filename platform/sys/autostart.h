#pragma once

#include <string>

// The user's session starts a program from an entry in its autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart), as freedesktop.org's
// autostart convention has it.
namespace sys::autostart {

// The entry's text: |program| started with |argument|, each quoted as the
// Desktop Entry format's Exec key wants.
std::string EntryText(const std::string& name, const std::string& program, const std::string& argument);
// The entry |file_name| ("corvexvpn.desktop") written (replaced whole) or
// removed; false, with a log line, when that could not be done.
bool Set(const std::string& file_name, bool on, const std::string& text);
// Where the entry lies.
std::string EntryPath(const std::string& file_name);

}  // namespace sys::autostart
