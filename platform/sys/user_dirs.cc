/*
 * Picks the folders for the client's files from environment variables and access rights.
 * BaseFolder finds the user's base, UserFolder adds the client's own folder and has it made
 * private, and WritableOr prefers an installation folder that can be written.
 */
#include "platform/sys/user_dirs.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/sys/run_dir.h"

namespace sys {

namespace {
constexpr char kFolderName[] = "corvexvpn";
}

bool RunsAsRoot() { return geteuid() == 0; }

std::string BaseFolder(const char* xdg_variable, const char* home_fallback) {
  // A relative path is passed over as if unset; it would depend on the current directory.
  if (const char* xdg = std::getenv(xdg_variable); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home) + "/" + home_fallback;
  return std::string();
}

std::string UserFolder(const char* xdg_variable, const char* home_fallback) {
  const std::string base = BaseFolder(xdg_variable, home_fallback);
  if (base.empty()) return std::string();
  const std::string folder = base + "/" + kFolderName;
  return EnsurePrivateDirectory(folder) ? folder : std::string();
}

std::string WritableOr(const std::string& install_folder, const char* xdg_variable, const char* home_fallback) {
  if (!install_folder.empty() && access(install_folder.c_str(), W_OK) == 0) return install_folder;
  const std::string own = UserFolder(xdg_variable, home_fallback);
  // With no user folder to be had, the installation folder comes back even though it failed the
  // write test, so callers must still expect writes to fail.
  return own.empty() ? install_folder : own;
}

}  // namespace sys
