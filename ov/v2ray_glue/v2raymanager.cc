/*
 * Takes one V2Ray attempt from its settings to a connected tunnel and back down. SetConfig fills
 * the settings, Connect writes them out and starts the core, and OnEngineMessage then moves the
 * state as events arrive from the core's readers, the check thread and the watch timer. When a
 * check URL is set, the core's running line starts a proxied check; its success reports connected
 * and starts a repeating watch. Disconnect, the destructor and a failing core share StopEngine.
 * One thread member serves both kinds of check, so it is joined before another begins.
 */
#include "ov/v2ray_glue/v2raymanager.h"

#include <chrono>

#include "ov/util/engine_programs.h"
#include "ov/util/logmanager.h"
#include "platform/sys/curl_library.h"
#include "platform/sys/process.h"
#include "platform/sys/ticks.h"
#include "util/sysinfo.h"
#include "util/text.h"

using VxGlue::LogPrintf;

namespace {

// curl treats any count but the full one as a write error, so the whole body is reported as
// consumed while it is thrown away.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// A nonzero result makes curl abort the transfer, so JoinCheck need not wait for the time-out to
// run down.
int StopWhenCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return cancel && static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

}  // namespace

bool FetchThroughProxy(const std::string& url, int port, long timeout_ms, const std::atomic<bool>* cancel) {
  const sys::CurlEasy curl;
  if (!curl) return false;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  curl.Set(CURLOPT_URL, url.c_str());
  curl.Set(CURLOPT_PROXY, proxy.c_str());
  curl.Set(CURLOPT_NOSIGNAL, 1L);
  curl.Set(CURLOPT_TIMEOUT_MS, timeout_ms);
  curl.Set(CURLOPT_WRITEFUNCTION, Discard);
  if (cancel) {
    // curl calls the progress function only while NOPROGRESS is off.
    curl.Set(CURLOPT_NOPROGRESS, 0L);
    curl.Set(CURLOPT_XFERINFOFUNCTION, StopWhenCancelled);
    curl.Set(CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
  }
  const CURLcode rc = curl.Perform();
  const long status = curl.ResponseCode();
  // Both tests are needed: an HTTP error page is still CURLE_OK for curl, so a 502 is told apart
  // only by its status.
  return rc == CURLE_OK && status >= 200 && status < 300;
}

V2rayManager::V2rayManager(std::string check_url)
    : core_(V2RayCore::GetInstance()), settings_(GetV2raySettings()), check_url_(std::move(check_url)) {
  core_->Attach(this, host_.poster());
}

V2rayManager::~V2rayManager() {
  // Closing the host first keeps messages away from a manager being destroyed. The check thread
  // uses this object, so it must be joined before the members go.
  host_.Close();
  JoinCheck();
  if (failure_mark_ != -1) {
    host_.Change(kVpnDisconnecting);
    LogPrintf("v2ray Disconnect ip:%s", settings_->ip.c_str());
    StopEngine();
  }
  core_->Detach(this);
}

bool V2rayManager::SetConfig(const std::string& plugin, const std::string& ip, int port, const std::string& outbound,
                             const std::string& quic_header, const std::string& mode, const std::string& host, int) {
  failure_mark_ = 0;
  LogPrintf(
      "CorvexVpn V2rayManager SetConfig ip is %s, port is %d, plugin is %s, outbound is %s, quicHeader is %s, "
      "mode is %s, host is %s",
      ip.c_str(), port, plugin.c_str(), outbound.c_str(), quic_header.c_str(), mode.c_str(), host.c_str());
  // Refused before the settings are touched; vest-udp with an outbound passes. The state still
  // goes through connecting to failed.
  if (plugin == "vest-tcp" && !outbound.empty()) {
    LogPrintf("plugin unsupport ip:%s", ip.c_str());
    failure_mark_ = -1;
    host_.Change(kVpnConnecting);
    host_.Change(kVpnConnectFailed);
    return false;
  }
  settings_->plugin = plugin;
  settings_->ip = ip;
  settings_->outbound = outbound;
  settings_->quicHeader = quic_header;
  settings_->mode = mode;
  settings_->host = host;
  settings_->port = port;
  return true;
}

// True means the core was started or its start is queued; connected comes later, through
// OnEngineMessage. The check's deadline counts from connect_start_, so waiting for an old core
// uses up part of timeout_ms.
bool V2rayManager::Connect(int timeout_ms) {
  // A core or tun2socks of this installation left running holds the local
  // ports.
  const auto programs = OwnEnginePrograms(util::GetProgramDirectory());
  if (StopStrayEngine(programs[kV2rayProgram])) LogPrintf("v2ray.exe Already run");
  if (StopStrayEngine(programs[kTun2socksProgram])) LogPrintf("v2rayTun.exe Already run");
  connect_start_ = sys::GetTickCount64();
  // This also leaves check_thread_ unjoinable; otherwise the new core's running event would be
  // ignored.
  JoinCheck();
  host_.Change(kVpnConnecting);
  core_->ReleaseProcess();
  // Any other plugin name fails here without a configuration being written.
  const bool configured =
      (settings_->plugin == "vest-tcp" || settings_->plugin == "vest-udp") && WriteV2rayConfig(core_->config_path());
  if (!configured) return FailAtStart();
  deadline_ = connect_start_ + static_cast<uint64_t>(timeout_ms);
  if (sys::ProcessesStopping()) {
    // The last core may still hold the local port: this one starts once it
    // has gone.
    LogPrintf("v2ray core starts once the last one has ended");
    // The callback holds a poster rather than this, so it does not depend on the manager still
    // existing when the old process ends.
    sys::AfterProcessesStopped([poster = host_.poster()] { poster.Post(kMsgStartCore); });
  } else if (!core_->Start()) {
    return FailAtStart();
  }
  host_.StartDeadline(static_cast<unsigned>(timeout_ms));
  return true;
}

// The mark makes a later Disconnect and the destructor skip StopEngine, until SetConfig clears it.
bool V2rayManager::FailAtStart() {
  failure_mark_ = -1;
  host_.End();
  return false;
}

void V2rayManager::Disconnect() {
  if (failure_mark_ == -1) return;
  host_.Change(kVpnDisconnecting);
  LogPrintf("v2ray Disconnect ip:%s", settings_->ip.c_str());
  StopEngine();
}

std::optional<AttemptRecord> V2rayManager::GetAttemptRecord() {
  if (!HasCore()) return std::nullopt;
  return AttemptRecord{settings_->ip, settings_->port, "v2ray", connect_start_};
}

// Only signals the check thread; the join is left to JoinCheck.
void V2rayManager::OnAttemptOver() {
  check_cancel_ = true;
  host_.KillTimer(kTimerWatch);
  core_->RemoveConfig();
}

// Taking the process out ends its run, so the pipes closing as it dies are not mistaken for a
// failure.
void V2rayManager::StopEngine() {
  host_.StopDeadline();
  OnAttemptOver();
  StopEngineProcess(core_->TakeProcess());
}

void V2rayManager::EndWithCore(const char* log_line) {
  LogPrintf("%s", log_line);
  // A late event, such as a check failing after a disconnect, is logged but changes nothing.
  if (host_.state() != kVpnConnecting && host_.state() != kVpnConnected) return;
  StopEngine();
  host_.End();
}

void V2rayManager::StartCheck() {
  JoinCheck();
  // Cleared only after the join; any sooner, the old thread could miss its cancellation.
  check_cancel_ = false;
  // Copies, so that the thread does not read settings the UI thread may change.
  const std::string url = check_url_;
  const int port = settings_->httpPort;
  const uint64_t deadline = deadline_;
  check_thread_ = std::thread([this, url, port, deadline] {
    // The running line only says the local inbound listens; the node may
    // still be down or refuse us. Ask until it answers or time is up.
    while (!check_cancel_) {
      const uint64_t now = sys::GetTickCount64();
      if (now >= deadline) break;
      // A try gets 5 seconds or the time left, whichever is less: 5000 with 12000 ms left, 1800
      // with 1800 left.
      if (FetchThroughProxy(url, port, static_cast<long>(std::min<uint64_t>(deadline - now, 5000)), &check_cancel_)) {
        host_.Post(kMsgCheckPassed);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!check_cancel_) host_.Post(kMsgCheckFailed);
  });
}

// A single try of at most 4 seconds against a 5 second timer, so the join at the next tick should
// find it finished and hardly hold up the UI thread.
void V2rayManager::StartWatchCheck() {
  JoinCheck();
  check_cancel_ = false;
  check_thread_ = std::thread([this, url = check_url_, port = settings_->httpPort] {
    const bool answered = FetchThroughProxy(url, port, kWatchTimeoutMs, &check_cancel_);
    if (!check_cancel_) host_.Post(kMsgWatchAnswer, answered ? 1 : 0);
  });
}

// Asks at once instead of waiting for the next tick, then sets the timer anew.
void V2rayManager::CheckTunnel() {
  if (host_.state() != kVpnConnected) return;
  StartWatchCheck();
  host_.SetTimer(kTimerWatch, kWatchEveryMs);
}

void V2rayManager::JoinCheck() {
  check_cancel_ = true;
  if (check_thread_.joinable()) check_thread_.join();
}

bool V2rayManager::OnEngineMessage(unsigned message, uintptr_t wparam, intptr_t lparam) {
  const int state = host_.state();
  // Core events of an earlier run can still be queued when a new run starts.
  const bool core_event =
      message == V2RayCore::kMsgRunning || message == V2RayCore::kMsgPipeClosed || message == V2RayCore::kMsgFailed;
  // With run() at 3, a pipe-closed event numbered 2 comes from the core just replaced; acting on
  // it would end the new attempt.
  if (core_event && lparam != core_->run()) return true;
  switch (message) {
    case kMsgStartCore:
      // The attempt may have ended during the wait, and a core already held must not be started
      // twice.
      if (state == kVpnConnecting && core_->process() < 0 && !core_->Start()) FailAtStart();
      return true;
    case V2RayCore::kMsgRunning:
      // Proxied requests are logged with their URL; a URL holding "started"
      // posts this again: only the first one while connecting counts.
      if (state != kVpnConnecting || check_thread_.joinable()) return true;
      LogPrintf("v2ray core report CONNECTED");
      if (check_url_.empty()) {
        host_.Change(kVpnConnected);
      } else {
        StartCheck();
      }
      return true;
    case kMsgCheckPassed:
      if (state == kVpnConnecting) {
        host_.StopDeadline();
        watch_misses_ = 0;
        host_.SetTimer(kTimerWatch, kWatchEveryMs);
        host_.Change(kVpnConnected);
      }
      return true;
    case sys::MessageWindow::kTimerMessage:
      if (wparam != kTimerWatch) return false;
      if (state != kVpnConnected) {
        host_.KillTimer(kTimerWatch);
      } else {
        StartWatchCheck();
      }
      return true;
    case kMsgWatchAnswer:
      if (state != kVpnConnected) return true;
      // Misses must be consecutive: miss, answer, miss leaves 1, while miss, miss reaches 2 and
      // ends the connection.
      watch_misses_ = wparam ? 0 : watch_misses_ + 1;
      if (watch_misses_ >= kWatchMisses) {
        host_.KillTimer(kTimerWatch);
        EndWithCore("v2ray node stopped answering through the core");
      }
      return true;
    case kMsgCheckFailed:
      EndWithCore("v2ray node did not answer through the core");
      return true;
    case V2RayCore::kMsgFailed:
      EndWithCore("v2ray core report FAILED");
      return true;
    case V2RayCore::kMsgPipeClosed:
      if (wparam == 1) EndWithCore("v2ray core report CLOSE");  // only the error pipe's end counts
      return true;
    default:
      return false;
  }
}

void V2rayManager::OnConnectingTimeout() {
  if (host_.state() != kVpnConnecting) return;
  LogPrintf("manage report Timeout");
  LogPrintf("CorvexVpn: V2rayManager::OnConnectingTimeout!");
  // The core is left running: the controller's reaction disconnects it.
  host_.Change(kVpnConnectFailed);
}
