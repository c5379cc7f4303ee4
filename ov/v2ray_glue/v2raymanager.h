#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "ov/common/engine_host.h"
#include "ov/common/vpn_manager.h"
#include "ov/v2ray_glue/v2ray_config.h"
#include "ov/v2ray_glue/v2ray_core.h"

// One GET of |url| through a core's HTTP inbound on |port|; true on a 2xx
// answer (the check that the node behind the core answers). A set |cancel|
// ends it early (false).
bool FetchThroughProxy(const std::string& url, int port, long timeout_ms, const std::atomic<bool>* cancel = nullptr);

// The V2Ray engine: writes the configuration, runs the core and maps its
// events and a connecting time-out onto the engine states. UI thread only;
// the core's readers and the check post to its host's hidden window.
class V2rayManager : public VpnManager, private EngineHost::Engine {
 public:  // The proxied check request succeeded or gave up.
  static constexpr unsigned kMsgCheckPassed = 2031;
  static constexpr unsigned kMsgCheckFailed = 2032;
  static constexpr unsigned kMsgStartCore = 2033;  // the last core has ended
  // While connected the check is asked again every kWatchEveryMs; wparam 1
  // when the node answered. kWatchMisses in a row take the tunnel for lost.
  static constexpr unsigned kMsgWatchAnswer = 2034;
  static constexpr unsigned kTimerWatch = 1005;
  static constexpr unsigned kWatchEveryMs = 5000;
  static constexpr long kWatchTimeoutMs = 4000;
  static constexpr int kWatchMisses = 2;

  // |check_url|: fetched through the local inbound before "connected" is
  // reported (empty: the running line is enough).
  explicit V2rayManager(std::string check_url = std::string());
  ~V2rayManager() override;
  V2rayManager(const V2rayManager&) = delete;
  V2rayManager& operator=(const V2rayManager&) = delete;

  // VpnManager.
  void SetObserver(ClientCb* observer) override { host_.SetObserver(observer); }
  bool Connect(int timeout_ms) override;
  void Disconnect() override;
  bool SetServer(const std::string&, const std::string&, const std::string&) override { return true; }
  bool SetConfig(const std::string& plugin, const std::string& ip, int port, const std::string& outbound,
                 const std::string& quic_header, const std::string& mode, const std::string& host, int last) override;
  int GetType() override { return kVpnV2Ray; }
  std::string GetProtocol() override { return "v2ray"; }
  int GetErrorCode() override { return 0; }
  // Only while a core runs (or ran for this attempt).
  std::optional<AttemptRecord> GetAttemptRecord() override;
  void CheckTunnel() override;

  int state() const { return host_.state(); }
  uint64_t connect_start() const { return connect_start_; }
  // A core process is held (the connection report needs one).
  bool HasCore() const { return core_->process() > 0; }

 private:
  // EngineHost::Engine.
  bool OnEngineMessage(unsigned message, uintptr_t wparam, intptr_t lparam) override;
  void OnConnectingTimeout() override;
  // The configuration holds the node's credentials; the core reads it only
  // at its start.
  void OnAttemptOver() override;
  void StopEngine();
  // The core stopped or failed: the attempt or the connection ends.
  void EndWithCore(const char* log_line);
  // The attempt fails before the core ran: state 3, nothing left behind.
  bool FailAtStart();
  void StartCheck();
  // One check while connected, on the check thread.
  void StartWatchCheck();
  void JoinCheck();

  V2RayCore* core_;
  V2raySettings* settings_;
  int failure_mark_ = 0;
  uint64_t connect_start_ = 0;
  std::string check_url_;
  uint64_t deadline_ = 0;
  std::thread check_thread_;
  std::atomic<bool> check_cancel_{false};
  int watch_misses_ = 0;
  // Last: its window goes first, before anything its messages touch.
  EngineHost host_{this, this, "V2rayManager"};
};
