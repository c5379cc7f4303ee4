/*
 * Ties one engine to a message window and to its connection state. Messages reach Dispatch, which
 * handles the connecting timer itself and leaves the rest to the engine; state changes run through
 * Change, so the engine hears of an ending first. The functions at the end work on engine
 * processes instead, from a single pid to strays found by program.
 */
#include "ov/util/engine_host.h"

#include <filesystem>

#include "ov/util/logmanager.h"
#include "platform/base/message_loop.h"

namespace {

// Driver32/vpncore runs this program under its own name.
constexpr char kOpenVpnBinary[] = "/usr/sbin/openvpn";

// Follows symbolic links to the real file. When that fails, as for a program that is not
// installed, the path comes back as given and nothing is thrown.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(path, ec);
  return ec ? path : resolved.string();
}

}  // namespace

EngineHost::EngineHost(VpnManager* self, Engine* engine, std::string name)
    : engine_(engine),
      state_(self),
      window_(std::make_unique<sys::MessageWindow>(
          std::move(name), base::MessageLoop::current(),
          [this](unsigned message, uintptr_t wparam, intptr_t lparam) { return Dispatch(message, wparam, lparam); })),
      poster_(window_->GetPoster()) {}

EngineHost::~EngineHost() { Close(); }

// Dropping the window leaves an empty pointer, which the timer methods test, so they do nothing
// after Close and a second Close is harmless.
void EngineHost::Close() { window_.reset(); }

void EngineHost::SetTimer(unsigned id, unsigned interval_ms) {
  if (window_) window_->SetTimer(id, interval_ms);
}

void EngineHost::KillTimer(unsigned id) {
  if (window_) window_->KillTimer(id);
}

void EngineHost::Change(int new_state, bool report) {
  // The engine is told before state_ takes the new value.
  if (new_state == kVpnConnectFailed || new_state == kVpnDisconnected) engine_->OnAttemptOver();
  state_.Change(new_state, report);
}

void EngineHost::End() {
  StopDeadline();
  if (state() == kVpnConnecting) {
    Change(kVpnConnectFailed);
  } else if (state() == kVpnConnected) {
    Change(kVpnDisconnected);
  }
}

bool EngineHost::Dispatch(unsigned message, uintptr_t wparam, intptr_t lparam) {
  if (message == sys::MessageWindow::kTimerMessage && wparam == kTimerConnecting) {
    // Stopped before the engine is called, so a deadline its handler starts is not cancelled here.
    StopDeadline();
    engine_->OnConnectingTimeout();
    return true;
  }
  return engine_->OnEngineMessage(message, wparam, lparam);
}

void StopEngineProcess(pid_t pid) {
  if (pid > 0) sys::StopProcess(pid, kEngineStopGraceMs);
}

std::vector<sys::OwnEngine> OwnEnginePrograms(const std::string& install_dir) {
  return {
      {install_dir + "/Driver32/vpncore", Resolved(kOpenVpnBinary)},
      {install_dir + "/core/v2ray", Resolved(install_dir + "/core/v2ray")},
      {install_dir + "/core/tun2socks", Resolved(install_dir + "/core/tun2socks")},
  };
}

bool StopStrayEngine(const sys::OwnEngine& program, const std::set<pid_t>& live) {
  bool found = false;
  for (const pid_t pid : sys::FindEngineProcesses(program)) {
    if (live.count(pid)) continue;
    if (!found && !sys::IsProcessStopping(pid)) {
      VxGlue::LogPrintf("stray engine: ending %s (pid %d)", program.install_path.c_str(), pid);
      StopEngineProcess(pid);
    }
    found = true;
  }
  return found;
}
