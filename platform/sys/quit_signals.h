#pragma once

#include "platform/base/callback.h"

namespace base {
class MessageLoop;
}

namespace sys {

// Turns SIGTERM, SIGINT and SIGHUP into a closure on the loop's thread, so a
// session ending or Ctrl+C shuts the client down in order. Call
// BlockQuitSignals before any thread starts: threads inherit the mask, so the
// signals reach only the signalfd.
void BlockQuitSignals();

class QuitSignalWatcher {
 public:
  QuitSignalWatcher() = default;
  ~QuitSignalWatcher();
  QuitSignalWatcher(const QuitSignalWatcher&) = delete;
  QuitSignalWatcher& operator=(const QuitSignalWatcher&) = delete;

  bool Watch(base::MessageLoop* loop, base::Closure on_quit);

 private:
  int fd_ = -1;
  base::MessageLoop* loop_ = nullptr;
};

}  // namespace sys
