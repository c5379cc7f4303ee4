#include "platform/sys/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "platform/base/logging.h"

namespace sys {
namespace {

constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM;
constexpr uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB;
// A writer's burst (truncate, write, close; or write beside and rename)
// settles within this.
constexpr int kSettleMs = 50;

}  // namespace

FileWatch::FileWatch(const std::string& path, std::function<void()> changed)
    : path_(path), changed_(std::move(changed)) {
  const std::filesystem::path file(path);
  const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
  name_ = file.filename().string();
  inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (inotify_ >= 0) folder_watch_ = inotify_add_watch(inotify_, folder.c_str(), kFolderEvents);
  if (inotify_ < 0 || stop_ < 0 || folder_watch_ < 0) {
    LOG(WARNING) << "file watch: " << path << " cannot be watched: " << std::strerror(errno);
    folder_watch_ = -1;
    return;
  }
  WatchFile();
  thread_ = std::thread([this] { Run(); });
}

FileWatch::~FileWatch() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_ >= 0) close(inotify_);
  if (stop_ >= 0) close(stop_);
}

void FileWatch::WatchFile() {
  // The same inode keeps its watch; a new one gets one. A missing file has
  // none until it comes back (the folder's watch tells that).
  inotify_add_watch(inotify_, path_.c_str(), kFileEvents);
}

void FileWatch::Run() {
  pollfd fds[2] = {{stop_, POLLIN, 0}, {inotify_, POLLIN, 0}};
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) return;
    bool ours = false;
    // The burst: everything until it has been quiet for a moment.
    do {
      for (ssize_t n; (n = read(inotify_, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          ours = ours || event->wd != folder_watch_ || (event->len > 0 && name_ == event->name);
          at += sizeof(inotify_event) + event->len;
        }
      }
    } while (poll(&fds[1], 1, kSettleMs) > 0 && !fds[0].revents);
    if (!ours) continue;
    WatchFile();
    changed_();
  }
}

}  // namespace sys
