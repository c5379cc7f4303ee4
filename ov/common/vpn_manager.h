#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/sys/net_guard.h"

// Engine type codes.
enum VpnType { kVpnOpenVpn = 0, kVpnV2Ray = 1, kVpnIkev2 = 2 };

// Engine states, the same in every engine.
enum VpnState {
  kVpnIdle = 0,
  kVpnConnecting = 1,
  kVpnConnected = 2,
  kVpnConnectFailed = 3,
  kVpnDisconnecting = 4,
  kVpnDisconnected = 5,
};

class VpnManager;

// What the connection report says about an engine's attempt.
struct AttemptRecord {
  std::string server;
  int port = 0;  // 0 where the engine has none of its own
  std::string protocol;
  uint64_t start = 0;  // tick count at its start
};

// What the engines report to the main window (on the UI thread).
class ClientCb {
 public:
  virtual ~ClientCb() = default;
  virtual void OnStateChanged(VpnManager* source, int old_state, int new_state) = 0;
  // OpenVPN only: totals since the engine process started.
  virtual void OnByteCount(int64_t bytes_in, int64_t bytes_out) = 0;
};

// The interface every tunnel engine is driven through.
class VpnManager {
 public:
  virtual ~VpnManager() = default;
  virtual void SetObserver(ClientCb* observer) = 0;
  virtual bool Connect(int timeout_ms) = 0;
  virtual void Disconnect() = 0;
  virtual bool SetServer(const std::string& server, const std::string& user, const std::string& password) = 0;
  virtual bool SetConfig(const std::string& plugin, const std::string& ip, int port, const std::string& outbound,
                         const std::string& quic_header, const std::string& mode, const std::string& host,
                         int last) = 0;
  virtual int GetType() = 0;
  virtual std::string GetProtocol() = 0;
  virtual int GetErrorCode() = 0;
  // The current attempt; nothing when there is none to report.
  virtual std::optional<AttemptRecord> GetAttemptRecord() = 0;
  // What the tunnel that is up brings to the system's network settings; a
  // proxy engine brings nothing.
  virtual sys::TunnelNetwork GetTunnelNetwork() { return {}; }
  // The tunnel that is up is checked now rather than at the next regular
  // check (the machine woke up, the open link changed); a dead one is
  // reported lost like any other.
  virtual void CheckTunnel() {}
};

// The one rule by which an engine changes state: a new state is stored and,
// with an observer attached, reported with the old one; a transition to the
// state already held is never reported.
class EngineState {
 public:
  explicit EngineState(VpnManager* engine) : engine_(engine) {}
  void SetObserver(ClientCb* observer) { observer_ = observer; }
  ClientCb* observer() const { return observer_; }
  // Any thread may read it; only the UI thread changes it.
  int state() const { return state_.load(); }
  // |report| false changes the state silently (an engine being destroyed).
  void Change(int new_state, bool report = true) {
    if (new_state == state_) return;
    const int old_state = state_.exchange(new_state);
    if (report && observer_) observer_->OnStateChanged(engine_, old_state, new_state);
  }

 private:
  VpnManager* engine_;
  ClientCb* observer_ = nullptr;
  std::atomic<int> state_{kVpnIdle};
};
