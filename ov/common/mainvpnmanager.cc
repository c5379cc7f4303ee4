/*
 * Selects one of three tunnel engines by type_ and forwards configuration, start and observer
 * calls to it. SetEngines supplies two of the engines, while SetType builds the OpenVPN one; a
 * call meant for an engine that is not selected or not present returns false. The expected order
 * is SetType, then configuration, then StartEngine, except that ConnectOpenVpn configures and
 * starts in one call.
 */
#include "ov/common/mainvpnmanager.h"

#include "ov/openvpn/openvpnmanager.h"
#include "ov/openvpn/tap_adapter.h"
#include "ov/util/logmanager.h"
#include "platform/sys/process.h"
#include "util/sysinfo.h"
#include "util/text.h"

using VxGlue::LogPrintf;

MainVpnManager* MainVpnManager::GetInstance() {
  static MainVpnManager instance;  // thread-safe initialisation
  return &instance;
}

MainVpnManager::MainVpnManager() = default;

MainVpnManager::~MainVpnManager() { Shutdown(); }

void MainVpnManager::SetType(int type) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  type_ = type;
  if (type != kVpnOpenVpn) return;
  LogPrintf("open vpn reset");
  // Detached before it is destroyed, so the old engine's teardown does not reach the observer.
  if (openvpn_) openvpn_->SetObserver(nullptr);
  auto fresh = std::make_unique<OpenVPNManager>();
  openvpn_.swap(fresh);  // the old engine goes after the new one is in place
}

void MainVpnManager::AttachObserver() {
  // A type outside 0 to 2 leaves the observers as they are. Otherwise the engines not selected get
  // null, which silences them.
  if (type_ < kVpnOpenVpn || type_ > kVpnIkev2) return;
  if (openvpn_) openvpn_->SetObserver(type_ == kVpnOpenVpn ? observer_ : nullptr);
  if (v2ray_) v2ray_->SetObserver(type_ == kVpnV2Ray ? observer_ : nullptr);
  if (ipsec_) ipsec_->SetObserver(type_ == kVpnIkev2 ? observer_ : nullptr);
}

bool MainVpnManager::ConnectOpenVpn(const std::string& ip, uint16_t port, const std::string& protocol,
                                    const std::string& user, const std::string& password) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  LogPrintf(" vpn_config ip:%s port:%u protocol:%s", ip.c_str(), port, protocol.c_str());
  // The observer is not attached here, unlike in the two configuration calls below; AttachObserver
  // has to run after SetType for that.
  if (type_ != kVpnOpenVpn || !openvpn_) return false;
  return openvpn_->Connect(ip, port, protocol, user, password);
}

bool MainVpnManager::SetV2rayConfig(const std::string& plugin, const std::string& ip, int port,
                                    const std::string& outbound, const std::string& quic_header,
                                    const std::string& mode, const std::string& host) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  LogPrintf(" vpn_config ip:%s port:%d", ip.c_str(), port);
  if (type_ != kVpnV2Ray || !v2ray_) return false;
  AttachObserver();
  return v2ray_->SetConfig(plugin, ip, port, outbound, quic_header, mode, host, 0);
}

bool MainVpnManager::SetIkev2Server(const std::string& server, const std::string& user, const std::string& password) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  LogPrintf(" vpn_config vpnServer:%s", server.c_str());
  if (type_ != kVpnIkev2 || !ipsec_) return false;
  AttachObserver();
  return ipsec_->SetServer(server, user, password);
}

bool MainVpnManager::StartEngine() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // The deadline is 30000 ms, or 30 seconds. OpenVPN falls through to false because ConnectOpenVpn
  // starts it.
  if (type_ == kVpnV2Ray && v2ray_) return v2ray_->Connect(30000);
  if (type_ == kVpnIkev2 && ipsec_) return ipsec_->Connect(30000);
  return false;
}

VpnManager* MainVpnManager::GetActiveManager() {
  switch (type_) {
    case kVpnOpenVpn:
      return openvpn_.get();
    case kVpnV2Ray:
      return v2ray_.get();
    case kVpnIkev2:
      return ipsec_.get();
    default:
      return nullptr;
  }
}

void MainVpnManager::Shutdown() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // Cleared first, so a later AttachObserver can only hand out null. Engines already gone are
  // skipped, which lets the destructor repeat an explicit Shutdown.
  observer_ = nullptr;
  if (openvpn_) {
    openvpn_->SetObserver(nullptr);
    openvpn_.reset();
  }
  for (auto* engine : {&ipsec_, &v2ray_}) {
    if (!*engine) continue;
    (*engine)->SetObserver(nullptr);
    engine->reset();
  }
}

void MainVpnManager::SetEngines(std::unique_ptr<VpnManager> ipsec, std::unique_ptr<VpnManager> v2ray) {
  // Assignment destroys any earlier engine. The observer is not passed on here; AttachObserver or
  // a configuration call does that.
  ipsec_ = std::move(ipsec);
  v2ray_ = std::move(v2ray);
  LogPrintf("MainVpnManager init");
}
