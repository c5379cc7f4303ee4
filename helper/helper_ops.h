#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "helper/helper_client.h"
#include "privileged/privileged_ops.h"

namespace helper {

// The privileged work of a client that runs as the desktop user, asked of
// corvexvpn-helper at |socket|. Connects on first need, and again after the
// helper has gone (a restarted helper is found).
class HelperOps : public PrivilegedOps {
 public:
  explicit HelperOps(std::string socket);
  ~HelperOps() override;

  int TunnelDeviceStatus() override;
  void EnsureTunnelDevice() override;
  void ResetTunnelDevice() override;
  bool EndStrayEngines() override;
  std::unique_ptr<OpenVpnRun> StartOpenVpn(const std::string& config_text, OpenVpnRun::Listener* listener) override;
  sys::ras::Dialer* RemoteAccess() override { return &remote_access_; }
  bool ApplyTunnelNetwork(const sys::TunnelNetwork& network) override;
  void RestoreTunnelNetwork() override;
  bool ProtectTraffic(const sys::Protection& protection) override;
  void EndProtection() override;
  bool SetLockdown(bool on, bool allow_lan) override;
  // The helper repairs at its own start and when a client's connection drops.
  void RepairNetwork() override {}
  bool Available() override;
  bool AnotherUsersTunnel() override { return another_users_tunnel_; }

 private:
  class Run;
  struct RunState;
  // The dial-up service as the helper runs it: a dial's handle is the
  // helper's tunnel, its progress comes as events.
  class RemoteAccessClient : public sys::ras::Dialer {
   public:
    explicit RemoteAccessClient(HelperOps* ops) : ops_(ops) {}
    int Dial(const sys::ras::DialParams& params, sys::ras::Notifier notifier, sys::ras::ConnHandle* handle) override;
    std::vector<sys::ras::ActiveConnection> EnumConnections() override;
    int GetConnectStatus(sys::ras::ConnHandle handle, int* state) override;
    void HangUp(sys::ras::ConnHandle handle) override;
    void HangUpEntry(const std::string& name) override;
    std::vector<std::string> AssignedDns(sys::ras::ConnHandle handle) override;

   private:
    HelperOps* ops_;
  };
  // The connection, made now if there is none; null when no helper answers.
  std::shared_ptr<HelperClient> Client();
  // |refusal|, when given: the helper's reason for a refused request.
  std::optional<Response> Call(Op op, int timeout_ms, const Args& args = {}, std::string* refusal = nullptr);
  void OnEvent(const Event& event, std::vector<int> fds);
  void OnLost(HelperClient* client);

  std::string socket_;
  std::mutex lock_;  // everything below; listeners are called under it
  std::shared_ptr<HelperClient> client_;
  std::map<uint32_t, std::shared_ptr<RunState>> runs_;  // by tunnel, once the helper has named it
  std::map<uint32_t, sys::ras::Notifier> dials_;        // by tunnel
  RemoteAccessClient remote_access_{this};
  // The helper's answer to the last start or dial.
  std::atomic<bool> another_users_tunnel_{false};
};

}  // namespace helper
