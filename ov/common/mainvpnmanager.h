#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ov/common/vpn_manager.h"
#include "platform/base/thread_checker.h"

class OpenVPNManager;

// The tunnel dispatcher: owns the engines, knows which one the current
// connection uses, routes the controller's calls to it and lets only that
// one talk to the observer. UI thread only.
class MainVpnManager {
 public:
  static MainVpnManager* GetInstance();

  // OpenVPN (0) gets a fresh engine every time; other types are stored.
  void SetType(int type);
  void AttachObserver();
  bool ConnectOpenVpn(const std::string& ip, uint16_t port, const std::string& protocol, const std::string& user,
                      const std::string& password);
  bool SetV2rayConfig(const std::string& plugin, const std::string& ip, int port, const std::string& outbound,
                      const std::string& quic_header, const std::string& mode, const std::string& host);
  bool SetIkev2Server(const std::string& server, const std::string& user, const std::string& password);
  bool StartEngine();
  VpnManager* GetActiveManager();
  // Destroys every engine without reporting; the observer is cleared.
  void Shutdown();

  // The main window's start-up: the IKEv2 and V2Ray engines (replacing any
  // earlier ones) and its own observer.
  void SetEngines(std::unique_ptr<VpnManager> ipsec, std::unique_ptr<VpnManager> v2ray);
  void set_observer(ClientCb* observer) { observer_ = observer; }

  int type() const { return type_; }
  OpenVPNManager* openvpn() const { return openvpn_.get(); }

 private:
  base::ThreadChecker thread_checker_;  // the UI thread
  MainVpnManager();
  ~MainVpnManager();

  ClientCb* observer_ = nullptr;
  int type_ = kVpnOpenVpn;
  std::unique_ptr<OpenVPNManager> openvpn_;
  std::unique_ptr<VpnManager> ipsec_;
  std::unique_ptr<VpnManager> v2ray_;
};
