#pragma once

#include <functional>
#include <string>
#include <thread>

namespace sys {

// Calls |changed| on a thread of its own whenever the file at |path| is
// written, replaced (a rename into its folder, a new link), created or
// removed; a burst of changes is told once. Stops, and waits for a call
// under way, when destroyed: never destroy it from |changed| or while
// holding what |changed| waits for.
class FileWatch {
 public:
  FileWatch(const std::string& path, std::function<void()> changed);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Whether the kernel watches it (inotify may be unavailable or full).
  bool watching() const { return folder_watch_ >= 0; }

 private:
  void Run();
  // (Again) the file itself: written in place, it tells only its own watch.
  void WatchFile();

  std::string path_;
  std::string name_;
  std::function<void()> changed_;
  int inotify_ = -1;
  int stop_ = -1;
  int folder_watch_ = -1;
  std::thread thread_;
};

}  // namespace sys
