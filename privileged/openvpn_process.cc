#include "privileged/openvpn_process.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "ov/openvpn/ovpn_config.h"
#include "ov/openvpn/ovpn_options.h"
#include "ov/util/logmanager.h"
#include "platform/sys/pipe.h"
#include "platform/sys/process.h"
#include "platform/sys/run_dir.h"

namespace ov {

namespace {
// The child's pid is stored right after the spawn; an engine that connects
// before that gets this long to be recognised.
constexpr int kPeerCheckTries = 50;
constexpr auto kPeerCheckPause = std::chrono::milliseconds(4);
}  // namespace

OpenVpnProcess::OpenVpnProcess(std::string executable, std::string folder)
    : executable_(std::move(executable)), folder_(std::move(folder)) {
  if (!folder_.empty() && sys::EnsurePrivateDirectory(folder_)) {
    config_path_ = folder_ + "/client.ovpn.tmp";
    management_socket_ = folder_ + "/mgmt.sock";
  }
}

OpenVpnProcess::~OpenVpnProcess() {
  // The thread may not even listen yet: it is woken through its eventfd,
  // whatever it is doing.
  if (wake_fd_ >= 0) eventfd_write(wake_fd_, 1);
  if (accept_thread_.joinable()) accept_thread_.join();
  if (wake_fd_ >= 0) close(wake_fd_);
  if (listen_fd_ >= 0) close(listen_fd_);
  if (!config_path_.empty()) sys::RemoveTree(folder_);
}

bool OpenVpnProcess::Listen(std::string* error) {
  // A Unix socket in the engine's own folder, which only we may enter: no
  // other local user can reach the channel or take its place.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (management_socket_.empty() || management_socket_.size() >= sizeof addr.sun_path) {
    *error = "no place for the management socket";
    return false;
  }
  management_socket_.copy(addr.sun_path, management_socket_.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  unlink(management_socket_.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(management_socket_.c_str(), 0600) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    *error = "cannot listen on " + management_socket_ + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    close(fd);
    return false;
  }
  listen_fd_ = fd;
  return true;
}

bool OpenVpnProcess::Start(const std::string& config_text, ChannelReady on_channel, Started* started,
                           std::string* error) {
  if (auto reason = CheckClientProfile(config_text)) {
    *error = "configuration refused: " + *reason;
    return false;
  }
  if (listen_fd_ >= 0 || config_path_.empty() || !WriteConfigFile(config_path_, WithNoBind(config_text))) {
    *error = "configuration not written: " + config_path_;
    return false;
  }
  // The engine connects to the channel as soon as it starts: it must be
  // listening already, or whoever holds the place would get the credentials.
  if (!Listen(error)) return false;
  accept_thread_ = std::thread(&OpenVpnProcess::AcceptThread, this, listen_fd_, wake_fd_, std::move(on_channel));

  sys::PipePair out, err;
  if (!out.Create() || !err.Create()) {
    *error = "cannot make the output pipes";
    return false;
  }
  sys::SpawnOptions options;
  options.stdout_fd = out.write_end();
  options.stderr_fd = err.write_end();
  const pid_t pid = sys::SpawnProcess(BuildArguments(executable_, config_path_, management_socket_), options);
  if (pid < 0) {
    *error = "cannot start " + executable_;
    return false;
  }
  child_pid_ = pid;
  out.CloseWrite();
  err.CloseWrite();
  started->pid = pid;
  started->output_fd = out.TakeRead();
  started->error_fd = err.TakeRead();
  return true;
}

void OpenVpnProcess::AcceptThread(int listen_fd, int wake_fd, ChannelReady on_channel) {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    bool ours = false;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid()) {
      for (int i = 0; i < kPeerCheckTries && !ours; ++i) {
        ours = peer.pid == child_pid_.load();
        if (!ours) std::this_thread::sleep_for(kPeerCheckPause);
      }
    }
    if (!ours) {
      VxGlue::LogPrintf("OvManage: management connection from another process refused");
      close(fd);
      continue;
    }
    on_channel(fd);
    return;
  }
}

}  // namespace ov
