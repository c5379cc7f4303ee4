#include "platform/compat/window_class.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/base/message_loop.h"

namespace sys {
namespace {

socklen_t MakeAddress(const std::string& class_name, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // Abstract namespace (leading zero byte): nothing to clean up on disk and
  // the name disappears with the process.
  std::string name = "corvex-wnd-" + std::to_string(getuid()) + "-" + class_name;
  name = name.substr(0, sizeof addr->sun_path - 2);
  std::memcpy(addr->sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

int Connect(const std::string& class_name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  socklen_t len = MakeAddress(class_name, &addr);
  // Abstract names are open to every user: one who bound ours first must
  // not pass for a running instance (and make every start exit).
  ucred listener{};
  socklen_t cred_len = sizeof listener;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &listener, &cred_len) != 0 || listener.uid != getuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

WindowClassEndpoint::~WindowClassEndpoint() { Close(); }

bool WindowClassEndpoint::Listen(const std::string& class_name, base::MessageLoop* loop, MessageHandler handler) {
  Close();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  socklen_t len = MakeAddress(class_name, &addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  loop_ = loop;
  handler_ = std::move(handler);
  loop_->WatchFileDescriptor(fd_, POLLIN, [this](int, short) { OnReadable(); });
  return true;
}

void WindowClassEndpoint::Close() {
  if (fd_ < 0) return;
  loop_->StopWatchingFileDescriptor(fd_);
  close(fd_);
  fd_ = -1;
}

void WindowClassEndpoint::OnReadable() {
  for (;;) {
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    // Peers are the same user (the name carries the uid, and the peer's
    // credentials are checked); one short line, read with a bound wait.
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    bool same_user = getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) == 0 && cred.uid == getuid();
    char buf[32] = {};
    pollfd p{client, POLLIN, 0};
    ssize_t n = same_user && poll(&p, 1, 500) == 1 ? read(client, buf, sizeof buf - 1) : 0;
    const std::string reply = n > 0 && handler_ ? handler_(std::atoi(buf)) : std::string();
    if (!reply.empty()) (void)!write(client, (reply + "\n").data(), reply.size() + 1);
    close(client);
  }
}

bool FindWindow(const std::string& class_name) {
  int fd = Connect(class_name);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::optional<std::string> ShowWindow(const std::string& class_name) {
  int fd = Connect(class_name);
  if (fd < 0) return std::nullopt;
  std::string message = std::to_string(kRestoreMessage) + "\n";
  if (write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
    close(fd);
    return std::nullopt;
  }
  // The reply, if any, comes as soon as the other side has read the line.
  std::string reply;
  char buf[64];
  pollfd p{fd, POLLIN, 0};
  for (ssize_t n;
       reply.find('\n') == std::string::npos && poll(&p, 1, 1000) == 1 && (n = read(fd, buf, sizeof buf)) > 0;) {
    reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply.substr(0, reply.find('\n'));
}

}  // namespace sys
