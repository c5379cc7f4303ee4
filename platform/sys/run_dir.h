#pragma once

#include <string>

namespace sys {

// Where the client keeps the files of one connection attempt (engine
// configurations with their secrets, the management socket):
// $CORVEX_RUN_DIR, by default /run/corvexvpn. Only its owner may enter it.
std::string RunDirectory();

// This process's own folder in the run directory ("client-PID"), made on
// first use and removed with everything in it when the process exits
// normally; empty when it cannot be made safely.
std::string ProcessRunDirectory();

// Makes |path| (and its parents) a folder that only this user may enter:
// mode 0700, owned by us, not a link. False when that cannot be had.
bool EnsurePrivateDirectory(const std::string& path);

// Writes all of |text| to |fd|, through short and interrupted writes; false
// when the descriptor takes no more.
bool WriteAll(int fd, const std::string& text);

// Writes |text| to a new file |path| of mode 0600 and syncs it (unless told
// not to); a file or link already at that path is removed first, never
// followed. False (and no file) on any failure.
enum class Sync { kYes, kNo };
bool WritePrivateFile(const std::string& path, const std::string& text, Sync sync = Sync::kYes);

// Removes what crashed clients left in the run directory: every process
// folder whose process no longer runs this program. Returns how many.
int RemoveStaleRunFiles();

// Removes |path| and everything below it; nothing when it does not exist.
void RemoveTree(const std::string& path);

}  // namespace sys
