#pragma once

#include <string>

namespace sys {

// The client runs as root (the tests, the demo, a root session) or as the
// desktop user with corvexvpn-helper doing the root work; where its files
// go follows from that.
bool RunsAsRoot();

// The user's XDG base folder |xdg_variable| (an absolute path), else
// $HOME/|home_fallback|; empty when neither is set.
std::string BaseFolder(const char* xdg_variable, const char* home_fallback);

// "corvexvpn" under the user's XDG base folder |xdg_variable| (e.g.
// "XDG_STATE_HOME"), else under $HOME/|home_fallback| (".local/state"),
// made private to the user when missing. Empty when neither variable is
// set or the folder is not the user's alone.
std::string UserFolder(const char* xdg_variable, const char* home_fallback);

// Where the client keeps a kind of file: |install_folder| (beside the
// executable) when it is set and can be written, else the user's
// configuration (settings, account files) or state (the log) folder.
std::string WritableOr(const std::string& install_folder, const char* xdg_variable, const char* home_fallback);

}  // namespace sys
