/*
 * Runs an OpenVPN process and turns what it reports into state changes of the host. Connect
 * renders the configuration and starts the process; the run's callbacks park descriptors under
 * handed_lock_ and post, and the window's handlers then start the pipe readers and the management
 * reader thread. That thread parses notices and posts again, so state changes and timers stay on
 * the UI thread. A progress timer restarts a process that is slow to log in, and a liveness timer
 * ends one that falls silent. Both output pipes closing is the sign that the process has gone.
 */
#include "ov/openvpn/openvpnmanager.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>

#include "ov/openvpn/ovpn_config.h"
#include "ov/util/line_buffer.h"
#include "ov/util/logmanager.h"
#include "platform/base/logging.h"
#include "platform/sys/pipe.h"
#include "platform/sys/process.h"
#include "platform/sys/run_dir.h"
#include "platform/sys/ticks.h"
#include "platform/sys/tunnel_probe.h"
#include "util/sysinfo.h"
#include "util/text.h"

using VxGlue::LogPrintf;

namespace {

// Does nothing for a negative descriptor and leaves -1 behind, so a repeated call is harmless. On
// a descriptor that is no socket the shutdown fails and the close still happens.
void CloseSocket(int* fd) {
  if (*fd < 0) return;
  shutdown(*fd, SHUT_RDWR);  // wakes a thread blocked on it
  close(*fd);
  *fd = -1;
}

bool HoldsLineEnd(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

OpenVPNManager::OpenVPNManager(PrivilegedOps* ops) : ops_(ops ? ops : PrivilegedOps::Get()) {}

OpenVPNManager::~OpenVPNManager() {
  host_.Close();  // its timers with it
  Disconnect(false);
  run_.reset();  // no callback after this
  StopManagementChannel();
  output_reader_.reset();
  error_reader_.reset();
  std::lock_guard<std::mutex> lock(handed_lock_);
  for (int* fd : {&output_fd_, &error_fd_}) CloseSocket(fd);
}

void OpenVPNManager::OnAttemptOver() { config_text_.clear(); }

void OpenVPNManager::FailConnecting() {
  host_.KillTimer(kTimerProgress);
  host_.KillTimer(kTimerLiveness);
  host_.End();
}

// True means that the start is under way, not that the tunnel is up; the outcome arrives later as
// a state change. Credentials are generated only when both are empty.
bool OpenVPNManager::Connect(const std::string& ip, uint16_t port, const std::string& protocol, const std::string& user,
                             const std::string& password) {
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
  if (auto reason =
          ov::RenderConfigText({template_, protocol_, server_ip_, server_port_, obscure_key_, extra_lines_}, &text)) {
    // Always in the log: it is what a hostile server list or template looks like.
    LOG(WARNING) << "OpenVPN configuration refused: " << *reason;
    ConnectFailedAtStart("OpenVPN configuration refused.");
    return false;
  }
  config_text_ = std::move(text);
  // Left true by the last run, it would make the first pipe to close count as the second.
  one_pipe_closed_ = false;
  // One deadline of 30 s covers the attempt with its restarts; ReConnect sets only the 5 s
  // progress check anew.
  host_.StartDeadline(kConnectingTimeoutMs);
  if (sys::ProcessesStopping()) {
    // An engine of the last attempt still holds the tunnel device: this one
    // starts once it has gone.
    LogPrintf("OpenVPN starts once the last engine has ended.");
    sys::AfterProcessesStopped([poster = host_.poster()] { poster.Post(kMsgStartProcess); });
  } else {
    StartProcess();
  }
  host_.SetTimer(kTimerProgress, kProgressCheckMs);
  return true;
}

void OpenVPNManager::ConnectFailedAtStart(const char* log_line) {
  LogPrintf("%s", log_line);
  host_.StopDeadline();
  host_.Change(kVpnConnectFailed);
}

void OpenVPNManager::StartProcess() { run_ = ops_->StartOpenVpn(config_text_, this); }

void OpenVPNManager::OnEngineStarted(int output_fd, int error_fd) {
  {
    std::lock_guard<std::mutex> lock(handed_lock_);
    // A pair that was never taken is closed, or it would leak when a restart hands over the next.
    CloseSocket(&output_fd_);
    CloseSocket(&error_fd_);
    output_fd_ = output_fd;
    error_fd_ = error_fd;
  }
  host_.Post(kMsgStarted);
}

void OpenVPNManager::OnEngineChannel(int management_fd) {
  {
    std::lock_guard<std::mutex> lock(handed_lock_);
    CloseSocket(&accepted_fd_);
    accepted_fd_ = management_fd;
  }
  host_.Post(kMsgAccepted);
}

void OpenVPNManager::OnEngineFailed(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(handed_lock_);
    start_error_ = reason;
  }
  host_.Post(kMsgStartFailed);
}

void OpenVPNManager::OnStarted() {
  int output_fd, error_fd;
  {
    std::lock_guard<std::mutex> lock(handed_lock_);
    // Taking leaves -1, so a second message finds nothing and the destructor does not close what
    // the readers use.
    output_fd = std::exchange(output_fd_, -1);
    error_fd = std::exchange(error_fd_, -1);
  }
  if (output_fd < 0 || error_fd < 0) return;
  output_reader_ = std::make_unique<VxGlue::PipeReader>(output_fd, this);
  output_reader_->Start();
  // Stored before Start, because OnLine tells the error pipe by comparing with this pointer.
  error_reader_ = std::make_unique<VxGlue::PipeReader>(error_fd, this);
  error_reader_->Start();
}

void OpenVPNManager::EndProcess(bool send_signal) {
  if (send_signal) Send("signal SIGTERM");
  // The signal lets it remove its addresses; one that does not go in time
  // is killed, in the background.
  run_.reset();
}

bool OpenVPNManager::ReConnect() {
  // The old process's readers have finished (this runs once both pipes
  // closed); joining them first keeps their close notices out of this run.
  output_reader_.reset();
  error_reader_.reset();
  one_pipe_closed_ = false;
  LogPrintf("start ReConnect.");
  // Joins the reader thread, which writes management_, so the reset below has no rival.
  StopManagementChannel();
  EndProcess(false);
  // A new process starts its conversation from the beginning; an index left
  // at EXITING would stop the next progress check from restarting it.
  management_ = ov::ManagementState();
  management_index_ = ov::kMgmtNone;
  {
    std::lock_guard<std::mutex> lock(network_lock_);
    network_ = sys::TunnelNetwork();
    probe_address_.clear();
  }
  StartProcess();
  host_.SetTimer(kTimerProgress, kProgressCheckMs);
  return true;
}

void OpenVPNManager::Disconnect(bool report) {
  // Cleared even when the rest is skipped: extra lines serve one connection and must be added
  // again before the next.
  extra_lines_.clear();
  host_.StopDeadline();
  host_.KillTimer(kTimerProgress);
  host_.KillTimer(kTimerLiveness);
  if (host_.state() >= kVpnDisconnecting) return;
  host_.Change(kVpnDisconnecting, report);
  EndProcess(true);
  host_.Change(kVpnDisconnected, report);
}

void OpenVPNManager::CheckTunnel() {
  if (host_.state() == kVpnConnected) traffic_.Recheck(sys::GetTickCount64());
}

void OpenVPNManager::CheckTraffic() {
  std::string probe;
  {
    std::lock_guard<std::mutex> lock(network_lock_);
    probe = probe_address_;
  }
  // Without anything to probe, a quiet tunnel may only be idle.
  if (probe.empty()) return;
  // Judged by received bytes alone: sent ones, probes included, say nothing about the far end.
  switch (traffic_.Check(sys::GetTickCount64(), bytes_in_.load())) {
    case TrafficWatch::Verdict::kAlive:
      break;
    case TrafficWatch::Verdict::kProbe:
      if (!sys::SendTunnelProbe(probe)) LogPrintf("the tunnel could not be probed");
      break;
    case TrafficWatch::Verdict::kLost:
      LogPrintf("the tunnel has carried nothing back for %u s though probed: taken for lost",
                kQuietTunnelLostMs / 1000);
      EndProcess(false);
      FailConnecting();  // connected: disconnected
      break;
  }
}

// ---- management channel ----

void OpenVPNManager::StopManagementChannel() {
  {
    std::lock_guard<std::mutex> lock(handed_lock_);
    CloseSocket(&accepted_fd_);
  }
  {
    std::lock_guard<std::mutex> lock(send_lock_);
    // Only shut down here: the reader's recv returns, but the descriptor's number stays taken
    // until the thread is joined, so it cannot be reused under it.
    if (management_fd_ >= 0) shutdown(management_fd_, SHUT_RDWR);
  }
  // Joined without send_lock_, because the reader itself calls Send and would wait for the lock
  // for ever.
  if (reader_thread_.joinable()) reader_thread_.join();
  std::lock_guard<std::mutex> lock(send_lock_);
  CloseSocket(&management_fd_);
}

void OpenVPNManager::OnAccepted() {
  int fd;
  {
    std::lock_guard<std::mutex> lock(handed_lock_);
    fd = std::exchange(accepted_fd_, -1);
  }
  if (fd < 0) return;
  {
    std::lock_guard<std::mutex> lock(send_lock_);
    CloseSocket(&management_fd_);
    management_fd_ = fd;
  }
  management_ = ov::ManagementState();
  // States are asked for before the hold is released, so the first ones after the release are
  // reported.
  Send("state on");
  Send("hold release");
  // Asked for here as well as on CONNECTED: asked only then, the first
  // count comes with the next ping, about ten seconds later.
  Send("bytecount 1");
  if (reader_thread_.joinable()) reader_thread_.join();
  reader_thread_ = std::thread(&OpenVPNManager::ReaderThread, this, fd);
}

// Called from the UI thread and the reader thread; the lock keeps one command from being mixed
// into another. False without a channel, on an error and on a partial write.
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
    // Zero means closed or shut down, less than zero an error. Nothing is posted: the end of the
    // process is noticed through its pipes.
    if (n <= 0) return;
    const size_t dropped = buffer.dropped();
    buffer.Append(block, static_cast<size_t>(n));
    if (buffer.dropped() != dropped) LogPrintf("OvManage: a line over 64 KiB was dropped");
    for (const auto& line : buffer.TakeLines()) OnManagementLine(line);
  }
}

void OpenVPNManager::OnManagementLine(const std::string& line) {
  silence_.Heard(sys::GetTickCount64());
  const ov::ManagementActions a = ov::OnManagementLine(line, &management_, user_, password_);
  // The progress check on the UI thread reads this atomic copy, since management_ is the reader
  // thread's parse state.
  management_index_ = management_.index;
  for (const auto& log : a.logs) LogPrintf("%s", log.c_str());
  if (a.bytecount) {
    bytes_in_ = management_.bytes_in;
    bytes_out_ = management_.bytes_out;
    host_.Post(kMsgByteCount);
  }
  if (a.tunnel_up) {
    std::lock_guard<std::mutex> lock(network_lock_);
    network_ = management_.network;
    probe_address_ = ov::TunnelProbeAddress(management_);
  }
  if (a.connected) host_.Post(kMsgConnected);
  if (a.exiting) host_.Post(kMsgExiting);
  // Tested for presence, not value: a wait of 0 is posted too, and its timer sends the release.
  if (a.hold_seconds) host_.Post(kMsgHold, static_cast<uintptr_t>(*a.hold_seconds));
  if (a.credentials_refused) {
    Send("signal SIGTERM");
    host_.Post(kMsgExiting, 1);
  }
  for (const auto& command : a.commands) {
    // The pause before the password blocks this thread, not the UI.
    if (command.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(command.delay_ms));
    Send(command.text);
  }
}

// ---- output pipes ----

void OpenVPNManager::OnLine(VxGlue::PipeReader* reader, const std::string& line) {
  LogPrintf(reader == error_reader_.get() ? "OvError:%s" : "OvOutput:%s", line.c_str());
}

void OpenVPNManager::OnClosed(VxGlue::PipeReader*) {
  // exchange gives the value before: the first pipe to close reads false and stays quiet, the
  // second reads true and posts. Being atomic, this holds when both reader threads close at once.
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
    // After a requested restart the EXITING notice is expected; failing here would end the attempt
    // before kMsgProcessGone can restart it.
    case kMsgExiting:
      // wparam 1: the credentials cannot be sent; a restart would not help.
      if (host_.state() == kVpnConnecting && restart_requested_ && wparam != 1) return true;
      FailConnecting();  // or, connected, disconnected
      return true;
    case kMsgConnected:
      host_.StopDeadline();
      // Both watches start from now, before the timer that reads them; the byte count is the base
      // for what arrives later.
      silence_.Start(sys::GetTickCount64());
      traffic_.Start(sys::GetTickCount64(), bytes_in_.load());
      host_.SetTimer(kTimerLiveness, kLivenessCheckMs);
      host_.Change(kVpnConnected);
      return true;
    case kMsgHold:
      host_.SetTimer(kTimerHoldRelease, static_cast<unsigned>(wparam) * 1000);
      return true;
    case kMsgStartProcess:
      // Posted once the last engine has ended; by then the user may have disconnected, or another
      // start may have made a run.
      if (host_.state() == kVpnConnecting && !run_) StartProcess();
      return true;
    case kMsgStarted:
      OnStarted();
      return true;
    case kMsgStartFailed: {
      std::string reason;
      {
        std::lock_guard<std::mutex> lock(handed_lock_);
        reason = std::move(start_error_);
      }
      LogPrintf("Create process failed: %s", reason.c_str());
      run_.reset();
      FailConnecting();
      return true;
    }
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
    case kTimerLiveness:
      if (host_.state() != kVpnConnected) {
        host_.KillTimer(kTimerLiveness);
      } else if (silence_.Silent(sys::GetTickCount64())) {
        LogPrintf("OpenVPN has not answered for %u s: its tunnel is taken for lost", kSilentEngineMs / 1000);
        EndProcess(false);
        FailConnecting();  // connected: disconnected
      } else {
        CheckTraffic();
      }
      break;
    case kTimerProgress:
      host_.KillTimer(kTimerProgress);
      // GET_CONFIG (7) or later means the login has passed, and the rest is left to the deadline;
      // at AUTH (6) or before, the process is restarted.
      if (management_index_.load() > ov::kMgmtAuth) break;
      // Set before the signal goes out, so the EXITING notice it causes is taken for a restart and
      // not a failure. The process then ends, both pipes close and kMsgProcessGone calls
      // ReConnect.
      restart_requested_ = true;
      LogPrintf("need reconnect.");
      Send("signal SIGTERM");
      break;
    default:
      break;
  }
}
