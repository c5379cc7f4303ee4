#include "helper/helper_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "helper/helper_protocol.h"
#include "helper/privileged_ops.h"
#include "platform/base/logging.h"
#include "platform/base/message_loop.h"

namespace helper {

namespace {

constexpr mode_t kFolderMode = 0750;
constexpr mode_t kSocketMode = 0660;
constexpr int kBacklog = 16;
constexpr size_t kReadChunk = 4096;

bool IsSocket(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

HelperServer::HelperServer(base::MessageLoop* loop, std::string install_dir, gid_t group)
    : loop_(loop), install_dir_(std::move(install_dir)), group_(group) {}

HelperServer::~HelperServer() {
  while (!clients_.empty()) Drop(clients_.begin()->first);
  if (listen_fd_ >= 0) {
    loop_->StopWatchingFileDescriptor(listen_fd_);
    close(listen_fd_);
    unlink(path_.c_str());
  }
}

bool HelperServer::Listen(const std::string& path) {
  path_ = path;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    LOG(ERROR) << "helper: socket path too long: " << path;
    return false;
  }
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    LOG(ERROR) << "helper: cannot make " << folder << ": " << std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || chown(folder.c_str(), 0, group_) != 0 ||
      chmod(folder.c_str(), kFolderMode) != 0) {
    LOG(ERROR) << "helper: " << folder << " is not a folder the helper can own";
    return false;
  }
  if (IsSocket(path)) unlink(path.c_str());  // an earlier run's
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  std::memcpy(address.sun_path, path.c_str(), path.size());
  // Not reachable by anyone until its mode and group are right.
  const mode_t old_mask = umask(0777);
  const bool bound = listen_fd_ >= 0 && bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(old_mask);
  if (!bound || chown(path.c_str(), 0, group_) != 0 || chmod(path.c_str(), kSocketMode) != 0 ||
      listen(listen_fd_, kBacklog) != 0) {
    LOG(ERROR) << "helper: cannot listen on " << path << ": " << std::strerror(errno);
    return false;
  }
  loop_->WatchFileDescriptor(listen_fd_, POLLIN, [this](int, short) { Accept(); });
  LOG(INFO) << "helper: listening on " << path << " for group " << group_;
  return true;
}

void HelperServer::Accept() {
  const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  const auto peer = PeerOf(fd);
  if (!peer || !MayUseHelper(*peer, group_)) {
    LOG(WARNING) << "helper: refused uid " << (peer ? static_cast<long>(peer->uid) : -1L)
                 << " (not root, not of the group)";
    const std::string refusal = sys::EncodeHelperFrame(ErrorMessage(0, "not allowed"));
    (void)!send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
    close(fd);
    return;
  }
  clients_[fd].peer = *peer;
  loop_->WatchFileDescriptor(fd, POLLIN, [this](int ready, short) { OnReadable(ready); });
  LOG(INFO) << "helper: client uid " << peer->uid << " pid " << peer->pid;
}

void HelperServer::OnReadable(int fd) {
  auto it = clients_.find(fd);
  if (it == clients_.end()) return;
  char chunk[kReadChunk];
  const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0 || !it->second.reader.Feed(chunk, static_cast<size_t>(n))) {
    Drop(fd);
    return;
  }
  while (auto message = it->second.reader.Next()) {
    if (!Handle(fd, it->second, *message)) {
      Drop(fd);
      return;
    }
  }
  if (it->second.reader.broken()) {
    LOG(WARNING) << "helper: uid " << it->second.peer.uid << " sent a frame out of bounds";
    Drop(fd);
  }
}

bool HelperServer::Handle(int fd, Client& client, const std::string& message) {
  const Incoming in = ParseIncoming(message);
  if (in.version) {
    if (*in.version != kProtocolVersion) {
      Send(fd, ErrorMessage(0, "unsupported protocol version"));
      return false;
    }
    client.greeted = true;
    Send(fd, HelloMessage(client.peer.uid));
    return true;
  }
  if (!client.greeted) {
    Send(fd, ErrorMessage(0, "hello first"));
    return false;
  }
  if (!in.request) {
    LOG(WARNING) << "helper: uid " << client.peer.uid << ": " << in.error;
    Send(fd, ErrorMessage(0, in.error));
    return true;
  }
  LOG(INFO) << "helper: uid " << client.peer.uid << " asks " << OpName(in.request->op);
  Send(fd, ResponseMessage(in.request->id, RunOp(in.request->op, install_dir_)));
  return true;
}

void HelperServer::Send(int fd, const std::string& message) {
  const std::string frame = sys::EncodeHelperFrame(message);
  // Answers are small; a client that does not read them is dropped.
  if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
    LOG(WARNING) << "helper: a client does not take its answers";
  }
}

void HelperServer::Drop(int fd) {
  loop_->StopWatchingFileDescriptor(fd);
  close(fd);
  clients_.erase(fd);
}

}  // namespace helper
