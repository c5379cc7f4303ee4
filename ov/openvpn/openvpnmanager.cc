#include "ov/openvpn/openvpnmanager.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "ov/openvpn/firewall_rule.h"
#include "ov/openvpn/ovpn_config.h"
#include "ov/util/line_buffer.h"
#include "ov/util/logmanager.h"
#include "platform/base/logging.h"
#include "platform/sys/pipe.h"
#include "platform/sys/process.h"
#include "platform/sys/run_dir.h"
#include "platform/sys/ticks.h"
#include "util/sysinfo.h"
#include "util/text.h"

using VxGlue::LogPrintf;

namespace {

void CloseSocket(int* fd) {
  if (*fd < 0) return;
  shutdown(*fd, SHUT_RDWR);  // wakes a thread blocked on it
  close(*fd);
  *fd = -1;
}

bool HoldsLineEnd(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

OpenVPNManager::OpenVPNManager(const std::string& install_dir)
    : install_dir_(install_dir.empty() ? util::GetProgramDirectory() : install_dir) {
  // Each engine has a folder of its own: the dispatcher makes the next
  // engine before it lets the last one go.
  static std::atomic<int> engines{0};
  const std::string process_dir = sys::ProcessRunDirectory();
  if (!process_dir.empty()) {
    attempt_dir_ = process_dir + "/ovpn-" + std::to_string(++engines);
    if (!sys::EnsurePrivateDirectory(attempt_dir_)) attempt_dir_.clear();
  }
  if (!attempt_dir_.empty()) {
    config_path_ = attempt_dir_ + "/client.ovpn.tmp";
    management_socket_ = attempt_dir_ + "/mgmt.sock";
  }
  StartManagementChannel();
}

OpenVPNManager::~OpenVPNManager() {
  host_.Close();  // its timers with it
  Disconnect(false);
  StopManagementChannel();
  output_reader_.reset();
  error_reader_.reset();
  if (!attempt_dir_.empty()) sys::RemoveTree(attempt_dir_);
}

void OpenVPNManager::OnAttemptOver() {
  if (!config_path_.empty()) unlink(config_path_.c_str());
}

void OpenVPNManager::FailConnecting() {
  host_.KillTimer(kTimerProgress);
  host_.End();
}

bool OpenVPNManager::Connect(const std::string& ip, uint16_t port, const std::string& protocol,
                             const std::string& user, const std::string& password) {
  connect_start_ = sys::GetTickCount64();
  server_ip_ = ip;
  server_port_ = port;
  if (user.empty() && password.empty()) {
    std::mt19937 rng(static_cast<uint32_t>(sys::GetTickCount64()));
    user_ = ov::GenerateUserName(rng);
    password_ = ov::GeneratePassword(rng);
  } else {
    user_ = user;
    password_ = password;
  }
  protocol_ = protocol;
  host_.Change(kVpnConnecting);

  executable_ = install_dir_ + "/Driver32/vpncore";

  if (!EnsureFirewallRule(executable_)) LogPrintf("Firewall add failed.");

  // A credential travels as one management line: a line end in it would
  // start another command.
  if (HoldsLineEnd(user_) || HoldsLineEnd(password_)) {
    ConnectFailedAtStart("OpenVPN credentials hold a line end; connection refused.");
    return false;
  }
  if (template_.empty()) {
    LogPrintf("OpenVPN configuration not written: no template");
    return false;
  }
  std::string text;
  if (auto reason = ov::RenderConfigText({template_, protocol_, server_ip_, server_port_, obscure_key_,
                                          extra_lines_},
                                         &text)) {
    // Always in the log: it is what a hostile server list or template looks like.
    LOG(WARNING) << "OpenVPN configuration refused: " << *reason;
    ConnectFailedAtStart("OpenVPN configuration refused.");
    return false;
  }
  // The engine connects to the channel as soon as it starts: it must be
  // listening already, or whoever holds the place would get the credentials.
  if (listen_fd_.load() < 0) {
    ConnectFailedAtStart("OpenVPN management channel is not listening; connection refused.");
    return false;
  }
  if (config_path_.empty() || !ov::WriteConfigFile(config_path_, text)) {
    LogPrintf("OpenVPN configuration not written: %s", config_path_.c_str());
    return false;
  }
  one_pipe_closed_ = false;
  if (sys::ProcessesStopping()) {
    // An engine of the last attempt still holds the tunnel device: this one
    // starts once it has gone.
    LogPrintf("OpenVPN starts once the last engine has ended.");
    sys::AfterProcessesStopped([poster = host_.poster()] { poster.Post(kMsgStartProcess); });
  } else if (!StartProcess()) {
    return false;
  }
  host_.StartDeadline(kConnectingTimeoutMs);
  host_.SetTimer(kTimerProgress, kProgressCheckMs);
  return true;
}

void OpenVPNManager::ConnectFailedAtStart(const char* log_line) {
  LogPrintf("%s", log_line);
  host_.StopDeadline();
  host_.Change(kVpnConnectFailed);
}

bool OpenVPNManager::StartProcess() {
  sys::PipePair out, err;
  if (!out.Create()) {
    ConnectFailedAtStart("Create output pipe failed.");
    return false;
  }
  if (!err.Create()) {
    ConnectFailedAtStart("Create error pipe failed.");
    return false;
  }
  sys::SpawnOptions options;
  options.stdout_fd = out.write_end();
  options.stderr_fd = err.write_end();
  const pid_t pid = sys::SpawnProcess(ov::BuildArguments(executable_, config_path_, management_socket_), options);
  if (pid < 0) {
    ConnectFailedAtStart("Create process failed.");
    return false;
  }
  process_ = pid;
  child_pid_ = pid;
  out.CloseWrite();
  output_reader_ = std::make_unique<VxGlue::PipeReader>(out.TakeRead(), this);
  output_reader_->Start();
  err.CloseWrite();
  error_reader_ = std::make_unique<VxGlue::PipeReader>(err.TakeRead(), this);
  error_reader_->Start();
  return true;
}

void OpenVPNManager::EndProcess(bool send_signal) {
  if (send_signal) Send("signal SIGTERM");
  if (process_ > 0) {
    // The signal lets it remove its addresses; one that does not go in time
    // is killed. Waited for (and reaped) off this thread.
    StopEngineProcess(process_);
    process_ = -1;
  }
}

bool OpenVPNManager::ReConnect() {
  // The old process's readers have finished (this runs once both pipes
  // closed); joining them first keeps their close notices out of this run.
  output_reader_.reset();
  error_reader_.reset();
  one_pipe_closed_ = false;
  LogPrintf("start ReConnect.");
  StopManagementChannel();
  EndProcess(false);
  // A new process starts its conversation from the beginning; an index left
  // at EXITING would stop the next progress check from restarting it.
  management_ = ov::ManagementState();
  management_index_ = ov::kMgmtNone;
  StartManagementChannel();
  if (listen_fd_.load() < 0) {
    ConnectFailedAtStart("OpenVPN management channel is not listening; connection refused.");
    return false;
  }
  if (!StartProcess()) return false;
  host_.SetTimer(kTimerProgress, kProgressCheckMs);
  return true;
}

void OpenVPNManager::Disconnect(bool report) {
  extra_lines_.clear();
  host_.StopDeadline();
  host_.KillTimer(kTimerProgress);
  if (host_.state() >= kVpnDisconnecting) return;
  host_.Change(kVpnDisconnecting, report);
  EndProcess(true);
  host_.Change(kVpnDisconnected, report);
}

// ---- management channel ----

void OpenVPNManager::StartManagementChannel() {
  // A Unix socket in the engine's own folder, which only we may enter: no
  // other local user can reach the channel or take its place.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (management_socket_.empty() || management_socket_.size() >= sizeof addr.sun_path) {
    LogPrintf("OvManage: no place for the management socket");
    return;
  }
  management_socket_.copy(addr.sun_path, management_socket_.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  unlink(management_socket_.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(management_socket_.c_str(), 0600) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    LogPrintf("OvManage: cannot listen on %s: %s", management_socket_.c_str(), std::strerror(errno));
    close(fd);
    return;
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    close(fd);
    return;
  }
  listen_fd_ = fd;
  accept_thread_ = std::thread(&OpenVPNManager::AcceptThread, this, fd, wake_fd_);
}

void OpenVPNManager::StopAcceptThread() {
  // The thread may not even listen yet: it is woken through its eventfd,
  // whatever it is doing.
  if (wake_fd_ >= 0) eventfd_write(wake_fd_, 1);
  if (accept_thread_.joinable()) accept_thread_.join();
  if (wake_fd_ >= 0) close(wake_fd_);
  wake_fd_ = -1;
  const int listen_fd = listen_fd_.exchange(-1);
  if (listen_fd >= 0) close(listen_fd);
}

void OpenVPNManager::StopManagementChannel() {
  StopAcceptThread();
  {
    std::lock_guard<std::mutex> lock(accepted_lock_);
    CloseSocket(&accepted_fd_);
  }
  {
    std::lock_guard<std::mutex> lock(send_lock_);
    if (management_fd_ >= 0) shutdown(management_fd_, SHUT_RDWR);
  }
  if (reader_thread_.joinable()) reader_thread_.join();
  std::lock_guard<std::mutex> lock(send_lock_);
  CloseSocket(&management_fd_);
}

void OpenVPNManager::AcceptThread(int listen_fd, int wake_fd) {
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
    // The engine hands the client's credentials to whoever it accepts: only
    // its own child qualifies. The child's pid is stored right after the
    // spawn: give that a moment.
    bool ours = false;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid()) {
      for (int i = 0; i < 50 && !ours; ++i) {
        ours = peer.pid == child_pid_.load();
        if (!ours) std::this_thread::sleep_for(std::chrono::milliseconds(4));
      }
    }
    if (!ours) {
      LogPrintf("OvManage: management connection from another process refused");
      close(fd);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(accepted_lock_);
      CloseSocket(&accepted_fd_);
      accepted_fd_ = fd;
    }
    host_.Post(kMsgAccepted);
    return;
  }
}

void OpenVPNManager::OnAccepted() {
  StopAcceptThread();
  int fd;
  {
    std::lock_guard<std::mutex> lock(accepted_lock_);
    fd = accepted_fd_;
    accepted_fd_ = -1;
  }
  if (fd < 0) return;
  {
    std::lock_guard<std::mutex> lock(send_lock_);
    CloseSocket(&management_fd_);
    management_fd_ = fd;
  }
  management_ = ov::ManagementState();
  Send("state on");
  Send("hold release");
  // Asked for here as well as on CONNECTED: asked only then, the first
  // count comes with the next ping, about ten seconds later.
  Send("bytecount 1");
  if (reader_thread_.joinable()) reader_thread_.join();
  reader_thread_ = std::thread(&OpenVPNManager::ReaderThread, this, fd);
}

bool OpenVPNManager::Send(const std::string& text) {
  std::lock_guard<std::mutex> lock(send_lock_);
  if (management_fd_ < 0) return false;
  const std::string line = text + "\n";
  return send(management_fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

void OpenVPNManager::ReaderThread(int fd) {
  VxGlue::LineBuffer buffer;
  char block[4096];
  for (;;) {
    const ssize_t n = recv(fd, block, sizeof block, 0);
    if (n <= 0) return;
    const size_t dropped = buffer.dropped();
    buffer.Append(block, static_cast<size_t>(n));
    if (buffer.dropped() != dropped) LogPrintf("OvManage: a line over 64 KiB was dropped");
    for (const auto& line : buffer.TakeLines()) OnManagementLine(line);
  }
}

void OpenVPNManager::OnManagementLine(const std::string& line) {
  const ov::ManagementActions a = ov::OnManagementLine(line, &management_, user_, password_);
  management_index_ = management_.index;
  for (const auto& log : a.logs) LogPrintf("%s", log.c_str());
  if (a.bytecount) {
    bytes_in_ = management_.bytes_in;
    bytes_out_ = management_.bytes_out;
    host_.Post(kMsgByteCount);
  }
  if (a.connected) host_.Post(kMsgConnected);
  if (a.exiting) host_.Post(kMsgExiting);
  if (a.hold_seconds) host_.Post(kMsgHold, static_cast<uintptr_t>(*a.hold_seconds));
  if (a.credentials_refused) {
    Send("signal SIGTERM");
    host_.Post(kMsgExiting, 1);
  }
  for (const auto& command : a.commands) {
    if (command.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(command.delay_ms));
    Send(command.text);
  }
}

// ---- output pipes ----

void OpenVPNManager::OnLine(VxGlue::PipeReader* reader, const std::string& line) {
  LogPrintf(reader == error_reader_.get() ? "OvError:%s" : "OvOutput:%s", line.c_str());
}

void OpenVPNManager::OnClosed(VxGlue::PipeReader*) {
  if (one_pipe_closed_.exchange(true)) host_.Post(kMsgProcessGone);
}

// ---- hidden window ----

bool OpenVPNManager::OnEngineMessage(unsigned message, uintptr_t wparam, intptr_t) {
  switch (message) {
    case sys::MessageWindow::kTimerMessage:
      OnTimer(static_cast<unsigned>(wparam));
      return true;
    case kMsgAccepted:
      OnAccepted();
      return true;
    case kMsgByteCount:
      if (host_.observer()) host_.observer()->OnByteCount(bytes_in_.load(), bytes_out_.load());
      return true;
    case kMsgExiting:
      // wparam 1: the credentials cannot be sent; a restart would not help.
      if (host_.state() == kVpnConnecting && restart_requested_ && wparam != 1) return true;
      FailConnecting();  // or, connected, disconnected
      return true;
    case kMsgConnected:
      host_.StopDeadline();
      host_.Change(kVpnConnected);
      return true;
    case kMsgHold:
      host_.SetTimer(kTimerHoldRelease, static_cast<unsigned>(wparam) * 1000);
      return true;
    case kMsgStartProcess:
      if (host_.state() == kVpnConnecting && process_ < 0) StartProcess();
      return true;
    case kMsgProcessGone:
      EndProcess(false);  // reaps it
      if (host_.state() == kVpnConnecting && restart_requested_) {
        ReConnect();
        return true;
      }
      // Gone before anything asked it to go: nothing will restart it, so a
      // connecting attempt has failed now rather than at the time-out.
      if (host_.state() == kVpnConnecting) LogPrintf("OpenVPN process ended while connecting.");
      FailConnecting();
      return true;
    default:
      return false;
  }
}

void OpenVPNManager::OnConnectingTimeout() {
  host_.KillTimer(kTimerProgress);
  LogPrintf("CorvexVpn: OpenVPNManager::OnConnectingTimeout!");
  if (host_.state() == kVpnConnecting) host_.Change(kVpnConnectFailed);
}

void OpenVPNManager::OnTimer(unsigned id) {
  switch (id) {
    case kTimerHoldRelease:
      host_.KillTimer(kTimerHoldRelease);
      Send("hold release");
      break;
    case kTimerProgress:
      host_.KillTimer(kTimerProgress);
      if (management_index_.load() > ov::kMgmtAuth) break;
      restart_requested_ = true;
      LogPrintf("need reconnect.");
      Send("signal SIGTERM");
      break;
    default:
      break;
  }
}
