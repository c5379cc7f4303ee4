/*
 * Blocked quit signals stay pending until the loop finds the signalfd readable, and the handler
 * then runs on_quit.
 */
#include "platform/sys/quit_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/base/message_loop.h"

namespace sys {
namespace {

sigset_t QuitSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockQuitSignals() {
  sigset_t set = QuitSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

QuitSignalWatcher::~QuitSignalWatcher() {
  if (fd_ < 0) return;
  // Unwatched before the close: the number may be reused at once, and the loop would poll an
  // unrelated descriptor.
  loop_->StopWatchingFileDescriptor(fd_);
  close(fd_);
}

bool QuitSignalWatcher::Watch(base::MessageLoop* loop, base::Closure on_quit) {
  sigset_t set = QuitSet();
  fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) return false;
  loop_ = loop;
  loop_->WatchFileDescriptor(fd_, POLLIN, [on_quit](int fd, short) {
    signalfd_siginfo info;
    // Empties the nonblocking descriptor, so signals that arrive together give one on_quit.
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    on_quit();
  });
  return true;
}

}  // namespace sys
