#include "platform/compat/window_class.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/base/message_loop.h"

namespace sys {
namespace {

constexpr int kRequestWaitMs = 500;
constexpr int kShowWaitMs = 1000;
constexpr int kReplyWaitSeconds = 1;

// The reply in whole: the sender waits for the end of it.
void WriteReply(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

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
    // credentials are checked); one line, read with a bound wait.
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    const bool same_user = getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) == 0 && cred.uid == getuid();
    std::string request;
    char buf[256];
    pollfd p{client, POLLIN, 0};
    for (ssize_t n; same_user && request.find('\n') == std::string::npos && request.size() < kMaxRequest &&
                    poll(&p, 1, kRequestWaitMs) == 1 && (n = read(client, buf, sizeof buf)) > 0;) {
      request.append(buf, static_cast<size_t>(n));
    }
    // A line cut short is never taken for a shorter request.
    const size_t end = request.find('\n');
    request = end <= kMaxRequest ? request.substr(0, end) : std::string();
    const std::string reply = !request.empty() && handler_ ? handler_(request) : std::string();
    // A sender that does not read cannot hold this thread.
    const timeval send_wait{kReplyWaitSeconds, 0};
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &send_wait, sizeof send_wait);
    if (!reply.empty()) WriteReply(client, reply + "\n");
    close(client);
  }
}

bool FindWindow(const std::string& class_name) {
  int fd = Connect(class_name);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::optional<std::string> SendToWindow(const std::string& class_name, const std::string& request, int timeout_ms) {
  int fd = Connect(class_name);
  if (fd < 0) return std::nullopt;
  const std::string line = request + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    close(fd);
    return std::nullopt;
  }
  // The reply ends when the other side closes.
  std::string reply;
  char buf[1024];
  pollfd p{fd, POLLIN, 0};
  bool ended = false;
  for (ssize_t n; poll(&p, 1, timeout_ms) == 1;) {
    n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (!ended) return std::nullopt;
  return reply;
}

std::optional<std::string> ShowWindow(const std::string& class_name) {
  const auto reply = SendToWindow(class_name, std::to_string(kRestoreMessage), kShowWaitMs);
  if (!reply) return FindWindow(class_name) ? std::optional<std::string>(std::string()) : std::nullopt;
  return reply->substr(0, reply->find('\n'));
}

}  // namespace sys
