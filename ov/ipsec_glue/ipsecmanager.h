#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "ov/common/engine_host.h"
#include "ov/common/vpn_manager.h"
#include "ov/ipsec_glue/rascreatevpn.h"

// What the IKEv2 engine is given at start-up (deployment settings).
struct Ikev2Setup {
  std::string builtin_ca_pem;  // used unless data/ca.cert.pem exists
  std::string install_dir;     // the client's directory
  std::string executable_stem;
};

// The IKEv2 engine: dials the remote access service on its own thread and
// watches the connection on another; both only post to its host's hidden
// window.
class IpsecManager : public VpnManager, private EngineHost::Engine {
 public:
  static constexpr unsigned kMsgNotActive = 3029;

  explicit IpsecManager(const Ikev2Setup& setup);
  ~IpsecManager() override;
  IpsecManager(const IpsecManager&) = delete;
  IpsecManager& operator=(const IpsecManager&) = delete;

  // VpnManager.
  void SetObserver(ClientCb* observer) override { host_.SetObserver(observer); }
  bool Connect(int timeout_ms) override;
  void Disconnect() override;
  bool SetServer(const std::string& server, const std::string& user, const std::string& password) override;
  bool SetConfig(const std::string&, const std::string&, int, const std::string&, const std::string&,
                 const std::string&, const std::string&, int) override {
    return false;
  }
  int GetType() override { return kVpnIkev2; }
  std::string GetProtocol() override { return protocol_; }
  int GetErrorCode() override { return error_code_; }
  std::optional<AttemptRecord> GetAttemptRecord() override {
    return AttemptRecord{server_, 0, protocol_, connect_start_.load()};
  }
  // Its virtual address is IPv4 alone (the dial asks for no other).
  sys::TunnelNetwork GetTunnelNetwork() override;

  int state() const { return host_.state(); }
  uint64_t connect_start() const { return connect_start_; }
  const std::string& server() const { return server_; }
  const std::string& entry_name() const { return entry_name_; }
  const std::string& ca_pem() const { return ca_pem_; }

  // The phone-book entry name for an executable: its stem, with "VPN"
  // appended unless the stem holds it.
  static std::string EntryNameFor(const std::string& stem);
  // The registry values of IKEv2 behind NAT with AES-256 and DH2048.
  static void CheckWinReg(const char* value_name);

 private:
  void Prepare(const Ikev2Setup& setup);
  // EngineHost::Engine.
  bool OnEngineMessage(unsigned message, uintptr_t wparam, intptr_t lparam) override;
  void OnConnectingTimeout() override;
  void ManageThreadEntry();
  bool ConnectVpn();
  void MonitorThread();
  void StopThreads();

  std::unique_ptr<RasCreateVpn> dialer_;
  std::thread dial_thread_;
  std::thread monitor_thread_;
  std::atomic<bool> dial_finished_{false};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> connect_start_{0};
  std::string protocol_;
  std::string entry_name_;
  std::string server_, user_, password_;
  std::string ca_pem_;
  int dial_result_ = 0;
  int error_code_ = 0;
  // Last: its window goes first, before anything its messages touch.
  EngineHost host_{this, this, "IpsecManager"};
};
