#include "platform/sys/run_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/base/logging.h"
#include "platform/sys/process.h"
#include "platform/sys/user_dirs.h"

namespace sys {

std::string RunDirectory() {
  if (const char* dir = std::getenv("CORVEX_RUN_DIR"); dir && *dir) return dir;
  // A folder of its own below the helper's (/run/corvexvpn is the group's).
  if (RunsAsRoot()) return "/run/corvexvpn/client";
  // The user's session folder, else one of the user's own under /tmp.
  if (const char* session = std::getenv("XDG_RUNTIME_DIR"); session && *session == '/') {
    return std::string(session) + "/corvexvpn";
  }
  return "/tmp/corvexvpn-" + std::to_string(geteuid());
}

namespace {

constexpr char kProcessFolderPrefix[] = "client-";

std::string ProcessFolder() { return RunDirectory() + "/" + kProcessFolderPrefix + std::to_string(getpid()); }

}  // namespace

bool EnsurePrivateDirectory(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (ok && (st.st_mode & 0777) != 0700) ok = fchmod(fd, 0700) == 0;
  close(fd);
  if (!ok) LOG(ERROR) << "folder " << path << " is not ours alone; not used";
  return ok;
}

std::string ProcessRunDirectory() {
  const std::string dir = ProcessFolder();
  if (!EnsurePrivateDirectory(RunDirectory()) || !EnsurePrivateDirectory(dir)) return std::string();
  // A normal exit takes the folders along; a crash leaves them to the next
  // start. (The set is made before the handler is registered, so it is
  // still there when the handler runs.)
  static std::mutex lock;
  static std::set<std::string> made;
  static const bool registered = std::atexit([] {
                                   std::lock_guard<std::mutex> hold(lock);
                                   for (const auto& folder : made) RemoveTree(folder);
                                 }) == 0;
  (void)registered;
  std::lock_guard<std::mutex> hold(lock);
  made.insert(dir);
  return dir;
}

bool WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

bool WritePrivateFile(const std::string& path, const std::string& text, Sync sync) {
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text) && (sync == Sync::kNo || fsync(fd) == 0);
  close(fd);
  if (!ok) unlink(path.c_str());
  return ok;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

int RemoveStaleRunFiles() {
  std::error_code ec;
  int removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(RunDirectory(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kProcessFolderPrefix, 0) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + sizeof kProcessFolderPrefix - 1, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
    // A folder is stale once its process is gone, or when the pid now runs
    // a process that started after the folder was last written.
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    const double started = ProcessStartTime(static_cast<pid_t>(pid));
    if (started > 0 && started <= st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9) continue;
    RemoveTree(entry.path().string());
    ++removed;
  }
  return removed;
}

}  // namespace sys
