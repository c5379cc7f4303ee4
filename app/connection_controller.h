#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cdatamgr.h"
#include "app/connection_policy.h"
#include "app/connection_view.h"
#include "app/protection_policy.h"
#include "app/reconnect_policy.h"
#include "app/tap_device_flow.h"
#include "app/thread_task.h"
#include "ov/common/vpn_manager.h"
#include "ov/openvpn/traffic_sampler.h"
#include "platform/base/thread_checker.h"
#include "platform/compat/message_window.h"
#include "platform/sys/net_guard.h"

class MainVpnManager;
struct EngineKind;

// Turns a request to connect into calls on the tunnel dispatcher, follows
// the engine's states, tries other servers when an attempt fails (as
// connection_policy decides), reports every outcome and drives the
// connecting, connected and idle views. Which engine serves a node and how
// it is set up is the engine table's (engines.h). UI thread only (reports
// finish on kWorkerMain and come back).
class ConnectionController : public ClientCb, public TaskCallBack, public TapDeviceFlow::Host {
 public:
  // Main-window timers of the controller.
  static constexpr unsigned kTimerStatus = 1001;
  static constexpr unsigned kTimerBudget = 1002;
  static constexpr unsigned kTimerProgress = 1003;
  static constexpr unsigned kTimerNetworkFlow = 1004;
  static constexpr unsigned kTimerReconnect = 1006;
  static constexpr unsigned kTimerNodeTest = 1013;
  // The fail-over to the next node, posted after a failed attempt.
  static constexpr unsigned kMsgTryNextNode = 2040;
  // A reconnect round, posted when the policy starts one.
  static constexpr unsigned kMsgReconnectRound = 2041;

  ConnectionController(ConnectionView* view, CDataMgr* data, MainVpnManager* vpn);
  ~ConnectionController() override;
  ConnectionController(const ConnectionController&) = delete;
  ConnectionController& operator=(const ConnectionController&) = delete;

  // The activation data of the first server-list result.
  void SetAccount(int user_id, const std::string& token, const std::string& user_name, const std::string& user_passwd);
  void set_language(const std::string& language) { language_ = language; }
  void set_list_source(const std::string& source) { list_source_ = source; }
  // The user's own name servers, used instead of the tunnel's from the next
  // connection on (empty: the tunnel's).
  void set_dns_servers(std::vector<std::string> servers) { dns_servers_ = std::move(servers); }
  // The user's leak protection and whether it lets the local network
  // through: the table changes at once, and the machine's lockdown is set
  // (at start only turned on, never off: it is the machine's setting).
  void SetProtection(ProtectionMode mode, bool allow_lan, bool at_start = false);
  // No connection carries the user's traffic and the protection holds it.
  bool traffic_blocked() const { return traffic_blocked_; }
  // The user's setting: a lost connection is brought back (else the
  // failure notice). It applies from the next loss.
  void SetAutoReconnect(bool on) { auto_reconnect_ = on; }
  // The machine gained or lost its last usable default route.
  void OnNetworkChange(bool online);
  // The way out changed: the protection's table is made again for the
  // local networks there are now.
  void RefreshProtection();
  // The open link changed under the tunnel: it is checked at once.
  void CheckTunnelNow();
  // The machine goes to sleep (|sleeping|) or woke up.
  void OnSleep(bool sleeping);
  // Told whether sleep should wait for the controller: while connected.
  void SetSleepHold(std::function<void(bool hold)> hold) { hold_sleep_ = std::move(hold); }
  // Told the location of each connection the user starts (to remember it).
  void SetUserConnectionNote(std::function<void(const std::string& location)> note) {
    note_user_connection_ = std::move(note);
  }

  void StartUserConnection(bool network_alive);
  void ConnectToServer(ServerEntry server) override;
  // Whether the current kind's engine can run for this user now.
  bool PrivilegeAvailable() const;
  // Stops the engine when one runs; whether one did.
  bool DisconnectTunnel();
  void OnUserDisconnect();
  void TryNextNode();
  void DoOpenVpnStat(VpnManager* source, int last, int cur);
  void OnEngineState(int state);
  void ReportConnect(int outcome);
  void ShowConnecting() override;
  void ResetConnectionView() override;

  // A confirmation of the modal dialog (the tunnel device's dialogs).
  void OnModalOk(int kind) { tap_.OnModalOk(kind); }

  // ClientCb.
  void OnStateChanged(VpnManager* source, int old_state, int new_state) override;
  void OnByteCount(int64_t bytes_in, int64_t bytes_out) override;
  // TaskCallBack: a connection report finished (on kWorkerMain).
  void OnCallBack(ThreadHelp::CThreadTaskBase* task) override;

  int engine_state() const { return engine_state_; }
  // The last StartUserConnection stopped a running tunnel to make its change.
  bool stopped_for_change() const { return stopped_for_change_; }
  int connect_clicks() const { return connect_clicks_; }
  bool connected() const { return connected_; }
  int64_t last_bytes_in() const { return bytes_in_; }
  int64_t last_bytes_out() const { return bytes_out_; }
  uint32_t delta_bytes_in() const { return delta_in_; }
  uint32_t delta_bytes_out() const { return delta_out_; }
  uint64_t connected_since() const { return connected_since_; }
  // A lost connection is being brought back, since |lost_since()|.
  bool reconnecting() const { return reconnecting_; }
  // A connection is being made, is up or is being brought back: what a
  // disconnect would end.
  bool connection_wanted() const {
    return engine_state_ == kVpnConnecting || engine_state_ == kVpnConnected || reconnecting_;
  }
  uint64_t lost_since() const { return lost_since_; }
  const std::map<std::string, std::string>& node_test_results() const { return node_test_results_; }
  TrafficSampler& traffic_sampler() { return sampler_; }

 private:
  base::ThreadChecker thread_checker_;  // the UI thread
  bool HandleTimer(unsigned message, uintptr_t id);
  // One attempt on |server|: its engine kind, the tunnel device, the start.
  void StartAttempt(ServerEntry server);
  void OnBudgetExpired();
  // A connection that was up went down without the user.
  void OnTunnelLost();
  void OnReconnectEvent(ReconnectEvent event);
  void StartReconnectRound();
  // The round's attempts are over without a connection.
  void EndReconnectRound();
  // Cancel or Disconnect: the protection and the tunnel's settings given back.
  void GiveBackNetwork();
  // The tunnel's resolver and IPv6 settings given back, when they are in place.
  void RestoreTunnelNetwork();
  // The system proxy given back as an engine stops, unless a protection holds it.
  void ReleaseSystemProxy();
  void SetConnected(bool connected);
  // The device of a tunnel whose engine died, cleared once no engine is
  // to take it over.
  void ClearDeadTunnel();
  FailureFacts CurrentFailureFacts() const;
  void ApplyFailureStep(FailureStep step);
  // The series ends without a connection: the notice, then idle.
  void GiveUp(const char* log_line);
  // Once connected through an engine that is a proxy, the system proxy
  // points at it (unless it already does or cannot be read).
  // False when the system proxy could not be pointed at the engine.
  bool PointSystemProxyAtEngine();
  void WriteNodeTestResults();
  // The tunnel's resolver and IPv6 settings through the engine's change of state.
  void FollowTunnel(VpnManager* source, const NetworkStep& step);
  // The packet filter's table for this moment, asked of the privileged
  // side when it changed; false when it was refused.
  bool UpdateProtection();
  void OnReportDone(OwnedTask task);
  std::string Localised(const std::string& en_layout, const std::string& other_layout) const;

  ConnectionView* view_;
  CDataMgr* data_;
  MainVpnManager* vpn_;
  std::unique_ptr<sys::MessageWindow> timers_;
  TrafficSampler sampler_;
  TapDeviceFlow tap_{this, view_};
  const EngineKind* kind_ = nullptr;  // of the current attempt

  int engine_state_ = kVpnIdle;
  bool stopped_for_change_ = false;
  uint64_t connecting_since_ = 0;
  uint64_t connected_since_ = 0;
  bool connected_ = false;
  int64_t bytes_in_ = 0, bytes_out_ = 0;
  uint32_t delta_in_ = 0, delta_out_ = 0;
  std::map<std::string, std::string> node_test_results_;
  int connect_clicks_ = 0;
  bool network_applied_ = false;  // the tunnel's resolver / IPv6 settings are in place
  ProtectionMode protection_mode_ = ProtectionMode::kOff;
  bool allow_lan_ = true;
  bool series_ = false;   // attempts run until one is up or the series ends
  bool dropped_ = false;  // a protected loss the user has not ended
  bool traffic_blocked_ = false;
  std::vector<sys::VpnEndpoint> attempt_servers_;
  std::optional<sys::Protection> protection_;  // the one in place
  bool protection_made_ = true;

  bool auto_reconnect_ = true;
  bool online_ = true;
  bool reconnecting_ = false;
  bool round_running_ = false;
  int rounds_over_ = 0;
  uint64_t lost_since_ = 0;
  bool dead_tunnel_left_ = false;
  std::function<void(bool hold)> hold_sleep_;
  std::function<void(const std::string& location)> note_user_connection_;

  int user_id_ = 0;
  std::string token_;
  std::string user_name_;
  std::string user_passwd_;
  std::string language_ = "en";
  std::string list_source_;
  std::vector<std::string> dns_servers_;
};
