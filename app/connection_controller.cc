/*
 * Runs VPN connections from the user's click to the outcome. A click or a reconnect round picks a
 * node from the catalogue and passes through ConnectToServer and StartAttempt, which set up the
 * leak protection before the engine starts. The engine reports back through OnStateChanged, which
 * settles the protection and network settings around the change and then lets OnEngineState move
 * the page, timers and system proxy. Failures and lost tunnels become a fact struct, a step chosen
 * by a helper, and an action; new attempts are posted to the message loop, not started inside an
 * engine's report. The flags series_, dropped_, reconnecting_ and round_running_ tie these paths
 * together on the controller's own thread.
 */
#include "app/connection_controller.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "app/deploy_settings.h"
#include "app/engines.h"
#include "app/switches.h"
#include "app/task_dispatch.h"
#include "app/thread/events.h"
#include "app/thread/report_connect_task.h"
#include "app/winsysproxy.h"
#include "ov/common/mainvpnmanager.h"
#include "ov/util/logmanager.h"
#include "platform/base/message_loop.h"
#include "platform/sys/memory.h"
#include "platform/sys/ticks.h"
#include "platform/sys/user_dirs.h"
#include "privileged/privileged_ops.h"

using VxGlue::LogPrintf;

namespace {

// Covers a whole series of nodes, or one reconnect round, not a single attempt. ConnectingProgress
// gets the same value, so the progress shown and the time limit stay in step.
constexpr unsigned kBudgetMs = 90000;
constexpr unsigned kStatusIntervalMs = 1000;
constexpr unsigned kProgressIntervalMs = 50;
constexpr unsigned kNetworkFlowDelayMs = 60000;
constexpr unsigned kNodeTestDwellMs = 20000;

// The first three fields of a fresh GUID: 16 hex digits, the third field in
// lower case (it carries the version nibble).
std::string NewConnectId() {
  std::random_device device;
  std::mt19937 rng(device());
  const uint32_t data1 = rng();
  const uint16_t data2 = static_cast<uint16_t>(rng());
  // Keeps twelve random bits and sets the top nibble to 4: 0xABCD becomes 0x0BCD, then 0x4BCD,
  // printed as 4bcd.
  const uint16_t data3 = static_cast<uint16_t>((rng() & 0x0fff) | 0x4000);
  // Room for 8 + 4 + 4 digits and the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%08X%04X%04x", data1, data2, data3);
  return text;
}

}  // namespace

ConnectionController::ConnectionController(ConnectionView* view, CDataMgr* data, MainVpnManager* vpn)
    : view_(view), data_(data), vpn_(vpn) {
  // Timers and posted messages both arrive in HandleTimer through this window. It is bound to the
  // loop of the constructing thread, so the controller must be created on the thread that later
  // calls it.
  timers_ = std::make_unique<sys::MessageWindow>(
      "MainFrame", base::MessageLoop::current(),
      [this](unsigned message, uintptr_t id, intptr_t) { return HandleTimer(message, id); });
  sampler_.SetUpTrafficSampler();
}

ConnectionController::~ConnectionController() = default;

void ConnectionController::SetAccount(int user_id, const std::string& token, const std::string& user_name,
                                      const std::string& user_passwd) {
  // Takes effect from the next use: StartAttempt hands the name and password to an engine as it
  // starts, and ReportConnect reads the id and token for each report. An engine already running is
  // not touched.
  CHECK_ON_OWN_THREAD(thread_checker_);
  user_id_ = user_id;
  token_ = token;
  user_name_ = user_name;
  user_passwd_ = user_passwd;
}

std::string ConnectionController::Localised(const std::string& en_layout, const std::string& other_layout) const {
  return language_ == "en" ? en_layout : other_layout;
}

void ConnectionController::GiveUp(const char* log_line) {
  LogPrintf("%s", log_line);
  view_->ShowNotice(Localised("connect_failed_dlg.xml", "connect_failed_dlg_multiline.xml"));
  ResetConnectionView();
}

// ---- the connect button ----

void ConnectionController::StartUserConnection(bool network_alive) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // Cleared before the early returns, so a refused click leaves it false. It turns true further
  // down only if a connecting or connected tunnel had to be stopped.
  stopped_for_change_ = false;
  if (!network_alive) {
    view_->ShowNotice(Localised("no_network.xml", "no_network_width.xml"));
    return;
  }
  // Results gather over one click's series of nodes and are written to the log when TryNextNode
  // finds none left.
  if (g_test_all_node) node_test_results_.clear();
  if (data_->RegionBanned()) {
    view_->ShowModal(Localised("can_not_used.xml", "can_not_used_nobold.xml"), ConnectionView::kMessageOnly);
    return;
  }
  // This and the earlier returns lie above HoldBackgroundWork(true), so a click that starts
  // nothing cannot leave background work held.
  if (data_->entries().empty()) return;
  if (note_user_connection_) note_user_connection_(data_->selected_location());
  // The attempt has the processor and the link to itself: background work
  // (its own events included) waits until it settles.
  ThreadHelp::HoldBackgroundWork(true);
  // Sent before the old tunnel is stopped and before the click is counted, so the event carries
  // the engine state the user clicked in and the count without this click.
  RaiseEvent(EventChannel::kBoth, "user_connect_click",
             {{"vpn_count", std::to_string(connect_clicks_)},
              {"vpn_status", std::to_string(engine_state_)},
              {"list_source", list_source_}});
  data_->connect_failed = false;

  ServerEntry server = data_->FirstNodeToTry(data_->selected_location());
  stopped_for_change_ = DisconnectTunnel();
  if (!g_test_protocol_ip.empty()) server.host = g_test_protocol_ip;
  ConnectToServer(server);
  ++connect_clicks_;
}

// ---- one attempt ----

void ConnectionController::ConnectToServer(ServerEntry server) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  ThreadHelp::HoldBackgroundWork(true);
  StartAttempt(std::move(server));
  // If StartAttempt came back without the engine reporting that it is connecting (a pricing page,
  // no helper, a refused protection), the hold ends here. Otherwise OnStateChanged ends it with
  // the next state that is not connecting.
  if (engine_state_ != kVpnConnecting) ThreadHelp::HoldBackgroundWork(false);
}

void ConnectionController::StartAttempt(ServerEntry server) {
  if (server.vip == 1 && !data_->IsVip()) {
    const auto& deploy = GetDeploySettings();
    view_->OpenWebPage(g_enable_sandbox ? deploy.pricing_page_sandbox : deploy.pricing_page);
    ResetConnectionView();
    return;
  }
  // Made anew for each attempt, so two nodes tried in one series carry different ids.
  data_->SetConnectionId(NewConnectId());
  std::srand(static_cast<unsigned>(sys::GetTickCount()));
  const uint32_t r = static_cast<uint32_t>(std::rand());

  // The kind outlives this call: later reports read it to decide about the proxy, the resolver,
  // the tunnel device and the helper notice. Null means no engine for this server; then nothing is
  // started and just the connect priority moves on.
  kind_ = FindEngineKind(server);
  if (kind_ && !PrivilegeAvailable()) {
    LogPrintf("%s needs root: no helper", server.group.c_str());
    view_->ShowNotice(ConnectionView::kHelperNeededNotice);
    ResetConnectionView();
    return;
  }
  if (kind_) {
    // The protection first: the engine's first packet already meets it.
    attempt_servers_ = kind_->endpoints(server, *data_);
    // The servers and this flag must be set before UpdateProtection, which builds its facts and
    // its table from them.
    series_ = true;
    if (!UpdateProtection()) {
      LogPrintf("the leak protection could not be put in place; no attempt is made");
      view_->ShowNotice(PrivilegedOps::Get()->AnotherUsersTunnel() ? ConnectionView::kOtherUsersTunnelNotice
                                                                   : ConnectionView::kProtectionFailedNotice);
      ResetConnectionView();
      return;
    }
    if (kind_->needs_tunnel_device && !tap_.DeviceReady(server)) return;
    kind_->start(vpn_, server, {*data_, user_name_, user_passwd_, r});
  }
  // An engine that fails at once inside start leads at most to a posted message, so the priority
  // has already advanced when the next node is tried.
  data_->AdvanceConnectPriority();
}

bool ConnectionController::PrivilegeAvailable() const {
  // Reads kind_ without a null test, so callers check kind_ first.
  return !kind_->privileged || PrivilegedOps::Get()->Available();
}

bool ConnectionController::DisconnectTunnel() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  const bool running = engine_state_ == kVpnConnecting || engine_state_ == kVpnConnected;
  if (running) {
    LogPrintf("VPN Status Disconnect");
    if (VpnManager* engine = vpn_->GetActiveManager()) engine->Disconnect();
  }
  // Set without waiting for the engine's report, and also when nothing was running. A failed state
  // is thereby cleared, and a kMsgTryNextNode still in the queue is ignored because HandleTimer
  // wants kVpnConnectFailed. The result tells the caller whether there was a tunnel to stop.
  engine_state_ = kVpnDisconnected;
  return running;
}

void ConnectionController::OnUserDisconnect() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // The event comes first, while reconnecting_ and round_running_ still describe the moment of the
  // click; ResetConnectionView clears both.
  OnReconnectEvent(ReconnectEvent::kUserCancel);
  ResetConnectionView();
  RaiseEvent(EventChannel::kBoth, "vpn_5_active_disconnect", {{"item_name", "user_click"}});
  DisconnectTunnel();
  GiveBackNetwork();
  data_->ResetConnectPriority();
}

void ConnectionController::GiveBackNetwork() {
  // The user chose to be without the VPN: what a lost tunnel left in place
  // (the protection, its resolver and IPv6 refusal) goes with it; a
  // lockdown stays and says so.
  RestoreTunnelNetwork();
  // Both flags are facts for UpdateProtection, so they must fall before it is called or the
  // protection would be worked out as if the drop or the series still went on.
  dropped_ = false;
  series_ = false;
  UpdateProtection();
  if (protection_mode_ == ProtectionMode::kAlways) view_->ShowNotice(ConnectionView::kTrafficLockedNotice);
  ClearSystemProxy();
  ClearDeadTunnel();
}

void ConnectionController::RestoreTunnelNetwork() {
  // The flag makes this harmless to call from several paths: settings are restored once for each
  // time they were applied.
  if (!network_applied_) return;
  PrivilegedOps::Get()->RestoreTunnelNetwork();
  network_applied_ = false;
}

void ConnectionController::ClearDeadTunnel() {
  if (!dead_tunnel_left_) return;
  dead_tunnel_left_ = false;
  // An engine that died left its addresses and routes on the persistent
  // tunnel device, where they would swallow the open link's traffic.
  LogPrintf("the lost tunnel's device is cleared");
  PrivilegedOps::Get()->ResetTunnelDevice();
}

void ConnectionController::ReleaseSystemProxy() {
  // A lost proxy engine brought back under the protection keeps the system
  // proxy on its port: programs find nothing there rather than the open link.
  if (reconnecting_ && dropped_) return;
  ClearSystemProxy();
}

void ConnectionController::TryNextNode() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // The node test gets here with a working tunnel, so the old one is stopped before the next node
  // is picked. After a failed attempt there is no engine to stop and just the state changes.
  DisconnectTunnel();
  const std::string& location = data_->selected_location();
  ServerEntry server = data_->NextNodeToTry(location);
  // A pick that finds every node tried ends the series (or the reconnect
  // round) now; waiting for the connecting budget would only keep the user
  // looking at progress.
  if (server.host.empty() && reconnecting_) {
    EndReconnectRound();
    return;
  }
  if (server.host.empty()) {
    GiveUp(CDataMgr::IsOptimal(location) ? "CorvexVpn IsAllNodeTrayFinished" : "CorvexVpn SelectCountryTryFinish");
    if (g_test_all_node) WriteNodeTestResults();
    return;
  }
  if (!g_test_protocol_ip.empty()) {
    LogPrintf("TryNextNode g_test_protocol_ip:%s", g_test_protocol_ip.c_str());
    server.host = g_test_protocol_ip;
  }
  LogPrintf("TryNextNode host_ip:%s", server.host.c_str());
  ConnectToServer(server);
}

// ---- engine outcomes ----

void ConnectionController::OnStateChanged(VpnManager* source, int old_state, int new_state) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // Stored before anything else, because UpdateProtection takes its connected fact from this field
  // and not from the argument.
  engine_state_ = new_state;
  ThreadHelp::HoldBackgroundWork(new_state == kVpnConnecting);
  DoOpenVpnStat(source, old_state, new_state);
  // Up, then down without the user's disconnect (which passes through
  // disconnecting).
  const bool lost = old_state == kVpnConnected && new_state == kVpnDisconnected;
  const bool up = new_state == kVpnConnected;
  // Must be settled before NetworkStepFor and UpdateProtection, which both take it as input. With
  // the protection off, a loss is not recorded as a drop.
  if (lost && protection_mode_ != ProtectionMode::kOff) dropped_ = true;
  if (up) {
    dropped_ = false;
    series_ = false;
  }
  const NetworkStep step = NetworkStepFor(old_state, new_state, dropped_);
  // Going down, the protection's table changes before anything else: every
  // moment without it after the engine's routes went is traffic in the
  // clear. Coming up, it lets the tunnel through once the tunnel's settings
  // are in place.
  if (!up) UpdateProtection();
  FollowTunnel(source, step);
  if (up) UpdateProtection();
  // Must run before OnEngineState. With automatic reconnect it sets reconnecting_, which makes
  // ReleaseSystemProxy keep the proxy after a drop, and it leaves the connected page, so
  // OnEngineState does not reset the view and end the reconnect.
  if (lost) OnTunnelLost();
  OnEngineState(new_state);
  // The connection's engine, threads and buffers are gone: what they freed
  // goes back to the system while the client waits for the next one.
  if (new_state == kVpnDisconnected) sys::ReturnFreedMemory();
  // While reconnecting, the page says it.
  if (lost && dropped_ && !reconnecting_) view_->ShowNotice(ConnectionView::kTrafficBlockedNotice);
}

// ---- a lost connection ----

void ConnectionController::OnTunnelLost() {
  LogPrintf("the VPN connection was lost");
  SetConnected(false);
  // Noted here and acted on later: the device is cleared when the client gives up or the user
  // disconnects, while a new engine that connects takes the device over and drops the flag.
  dead_tunnel_left_ = kind_ && kind_->needs_tunnel_device;
  timers_->KillTimer(kTimerNetworkFlow);
  timers_->KillTimer(kTimerNodeTest);
  if (!auto_reconnect_) {
    OnReconnectEvent(ReconnectEvent::kTunnelLost);
    return;
  }
  // The fields are set before the event at the end, since OnReconnectEvent copies them into its
  // facts. The round count starts again from zero for each lost connection.
  reconnecting_ = true;
  round_running_ = false;
  rounds_over_ = 0;
  lost_since_ = sys::GetTickCount64();
  view_->ShowPage(ConnectionView::Page::kReconnecting);
  view_->EnableServerList(false);
  view_->EnableRefreshButton(false);
  view_->ShowNotice(ConnectionView::kConnectionLostNotice);
  OnReconnectEvent(ReconnectEvent::kTunnelLost);
}

void ConnectionController::OnReconnectEvent(ReconnectEvent event) {
  // NextReconnectStep decides from this snapshot alone and the switch carries the decision out. A
  // field that should influence the step has to be up to date before the event is raised.
  ReconnectFacts facts;
  facts.auto_reconnect = auto_reconnect_;
  facts.reconnecting = reconnecting_;
  facts.online = online_;
  facts.round_running = round_running_;
  facts.rounds_over = rounds_over_;
  const ReconnectStep step = NextReconnectStep(event, facts);
  switch (step.action) {
    case ReconnectAction::kNothing:
      break;
    case ReconnectAction::kFailureNotice:
      // With the protection on, its own notice says what happened.
      if (!dropped_) view_->ShowNotice(Localised("connect_failed_dlg.xml", "connect_failed_dlg_multiline.xml"));
      ResetConnectionView();
      ClearDeadTunnel();
      break;
    case ReconnectAction::kStartRound:
      // A round can start while a wait is still running, for instance when the network returns
      // early. Without this the old timer would later raise kDelayOver in the middle of the round.
      timers_->KillTimer(kTimerReconnect);
      // Never from here: this may run inside the lost engine's own report.
      timers_->PostMessage(kMsgReconnectRound);
      break;
    case ReconnectAction::kWait:
      LogPrintf("reconnecting: the next round in %u s", step.delay_ms / 1000);
      timers_->SetTimer(kTimerReconnect, step.delay_ms);
      break;
    case ReconnectAction::kWaitForNetwork:
      LogPrintf("reconnecting: waiting for the network");
      // The timer runs even while waiting for the network, so kDelayOver asks for a new decision
      // if no report of its return comes.
      timers_->SetTimer(kTimerReconnect, step.delay_ms);
      // A round cut short by the network is dropped without going through EndReconnectRound, so it
      // does not add to rounds_over_.
      if (round_running_) {
        round_running_ = false;
        timers_->KillTimer(kTimerBudget);
        DisconnectTunnel();
      }
      break;
    case ReconnectAction::kStop:
      ResetConnectionView();
      break;
  }
}

void ConnectionController::StartReconnectRound() {
  // Set first, because EndReconnectRound does nothing without it and the empty pick below relies
  // on that call to count the round and ask for the next step.
  round_running_ = true;
  LogPrintf("reconnecting: round %d", rounds_over_ + 1);
  data_->connect_failed = false;
  data_->ResetConnectPriority();
  data_->RestartNodeChoice();
  connecting_since_ = sys::GetTickCount64();
  // Armed here because ShowConnecting returns early while reconnecting; each round gets a full
  // budget of its own.
  timers_->SetTimer(kTimerBudget, kBudgetMs);
  ServerEntry server = data_->FirstNodeToTry(data_->selected_location());
  if (server.host.empty()) {
    EndReconnectRound();
    return;
  }
  if (!g_test_protocol_ip.empty()) server.host = g_test_protocol_ip;
  ConnectToServer(server);
}

void ConnectionController::EndReconnectRound() {
  if (!round_running_) return;  // the budget and the last failure both end it
  round_running_ = false;
  // Counted before the event, so the decision sees the finished round: after the first one
  // rounds_over is 1, not 0.
  ++rounds_over_;
  timers_->KillTimer(kTimerBudget);
  DisconnectTunnel();
  OnReconnectEvent(ReconnectEvent::kRoundOver);
}

void ConnectionController::OnNetworkChange(bool online) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // Repeated reports of the same state stop here, so a reconnect step is taken on a real change.
  // The field is updated before the event, which reads it.
  if (online == online_) return;
  online_ = online;
  LogPrintf(online ? "the network is back" : "the network is gone");
  OnReconnectEvent(online ? ReconnectEvent::kOnline : ReconnectEvent::kOffline);
}

void ConnectionController::RefreshProtection() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // Puts the current table in place again without the comparison UpdateProtection makes, which
  // would skip an unchanged one. A refusal is kept in protection_made_, so the next
  // UpdateProtection tries again. With no table of its own, a lockdown is renewed instead.
  if (protection_) {
    protection_made_ = PrivilegedOps::Get()->ProtectTraffic(*protection_);
  } else if (protection_mode_ == ProtectionMode::kAlways) {
    PrivilegedOps::Get()->SetLockdown(true, allow_lan_);
  }
}

void ConnectionController::SetConnected(bool connected) {
  // Passing on changes alone keeps hold and release paired: disconnecting and disconnected both
  // report false, but hold_sleep_ hears it once.
  if (connected == connected_) return;
  connected_ = connected;
  if (hold_sleep_) hold_sleep_(connected);
}

void ConnectionController::OnSleep(bool sleeping) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  if (sleeping) {
    LogPrintf("the machine goes to sleep %s", connected_      ? "while connected"
                                              : reconnecting_ ? "while reconnecting"
                                                              : "");
    return;
  }
  // Awake: a tunnel that was up may have died meanwhile, and a reconnect
  // that waited may get through now.
  CheckTunnelNow();
  if (online_) OnReconnectEvent(ReconnectEvent::kOnline);
}

void ConnectionController::CheckTunnelNow() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  if (engine_state_ != kVpnConnected) return;
  if (VpnManager* engine = vpn_->GetActiveManager()) engine->CheckTunnel();
}

void ConnectionController::FollowTunnel(VpnManager* source, const NetworkStep& step) {
  PrivilegedOps* ops = PrivilegedOps::Get();
  // Restoring goes before applying; the other way round it would undo the new settings and clear
  // network_applied_.
  if (step.restore_tunnel) RestoreTunnelNetwork();
  // A proxy engine leaves the system's resolver and routes alone.
  if (step.apply_tunnel && kind_ && kind_->privileged) {
    sys::TunnelNetwork network = source->GetTunnelNetwork();
    // The configured servers replace the tunnel's list, they are not added to it. An empty setting
    // keeps what the tunnel brought.
    if (!dns_servers_.empty()) network.dns.servers = dns_servers_;
    if (!ops->ApplyTunnelNetwork(network)) {
      LogPrintf("the tunnel's resolver or IPv6 settings could not all be made: its DNS is not protected");
      view_->ShowNotice(ConnectionView::kDnsUnprotectedNotice);
    }
    // Set even when the call reported a failure, since part of the settings may be in place and
    // must still be restored later.
    network_applied_ = true;
  }
}

bool ConnectionController::UpdateProtection() {
  // Works out the wanted protection from the current fields and calls the privileged side if it
  // differs from what is there, so it can be called after every change of those fields. True means
  // the wish is met, which includes wanting none.
  ProtectionFacts facts;
  facts.mode = protection_mode_;
  facts.attempting = series_;
  facts.connected = engine_state_ == kVpnConnected;
  facts.dropped = dropped_;
  facts.tunnel_engine = kind_ && kind_->privileged;
  facts.privileged_side = facts.tunnel_engine || PrivilegedOps::Get()->Available();
  const ProtectionStep step = ProtectionFor(facts);
  traffic_blocked_ = step.traffic_blocked;
  view_->ShowTrafficBlocked(traffic_blocked_);
  std::optional<sys::Protection> wanted;
  if (step.hold) {
    sys::Protection protection;
    if (step.servers) protection.servers = attempt_servers_;
    protection.through_tunnel = step.through_tunnel;
    protection.allow_lan = allow_lan_;
    wanted = protection;
  }
  // Both conditions are needed: protection_ records the last wish even when it was refused, so
  // without protection_made_ a refused table would count as present and never be tried again.
  if (wanted == protection_ && protection_made_) return true;
  PrivilegedOps* ops = PrivilegedOps::Get();
  protection_made_ = true;
  if (wanted) {
    protection_made_ = ops->ProtectTraffic(*wanted);
    if (!protection_made_) LogPrintf("the leak protection's table was refused");
  } else {
    ops->EndProtection();
  }
  protection_ = wanted;
  return protection_made_;
}

void ConnectionController::SetProtection(ProtectionMode mode, bool allow_lan, bool at_start) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  const bool lockdown = mode == ProtectionMode::kAlways;
  const bool was_lockdown = protection_mode_ == ProtectionMode::kAlways;
  // Compared before the fields below are overwritten. Going from lockdown without LAN to lockdown
  // with LAN leaves the mode equal but still counts as a change. At start the old mode is not
  // consulted: a lockdown is asked for, and its absence triggers no call.
  const bool lockdown_changed = at_start ? lockdown : lockdown != was_lockdown || (lockdown && allow_lan != allow_lan_);
  protection_mode_ = mode;
  allow_lan_ = allow_lan;
  if (mode == ProtectionMode::kOff && dropped_) {
    dropped_ = false;
    // The dropped tunnel's resolver and IPv6 refusal stayed with the protection.
    if (!connected_) RestoreTunnelNetwork();
    // While reconnecting, the device is left alone, because the running attempt may already be
    // using it.
    if (!reconnecting_) ClearDeadTunnel();
  }
  if (lockdown_changed && !PrivilegedOps::Get()->SetLockdown(lockdown, allow_lan)) {
    LogPrintf("the lockdown could not be turned %s", lockdown ? "on" : "off");
    view_->ShowNotice(ConnectionView::kProtectionFailedNotice);
  }
  if (!UpdateProtection()) view_->ShowNotice(ConnectionView::kProtectionFailedNotice);
}

void ConnectionController::OnByteCount(int64_t bytes_in, int64_t bytes_out) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // The subtraction is done modulo 2^32, so a total passing that limit still gives the right step:
  // from 4294967290 to 4294967300 the low halves are 4294967290 and 4, and the difference is 10.
  // The old totals are replaced only after both steps are taken.
  delta_in_ = static_cast<uint32_t>(bytes_in) - static_cast<uint32_t>(bytes_in_);
  delta_out_ = static_cast<uint32_t>(bytes_out) - static_cast<uint32_t>(bytes_out_);
  bytes_in_ = bytes_in;
  bytes_out_ = bytes_out;
}

void ConnectionController::DoOpenVpnStat(VpnManager* source, int last, int cur) {
  LogPrintf("DoOpenVpnStat last:%d  cur:%d", last, cur);
  const std::string use_time = std::to_string(sys::GetTickCount64() - connected_since_);
  if (last == kVpnConnecting && cur == kVpnConnected) {
    RaiseEvent(EventChannel::kBoth, "vpn_4_connect_succ", {{"item_name", source->GetProtocol()}});
  } else if (last == kVpnConnecting && cur == kVpnConnectFailed) {
    RaiseEvent(EventChannel::kBoth, "vpn_4_connect_fail", {{"item_name", source->GetProtocol()}});
  } else if (last == kVpnConnected && cur == kVpnDisconnecting) {
    RaiseEvent(EventChannel::kBoth, "vpn_5_disconnect");
  } else if (last == kVpnConnected && cur == kVpnDisconnected) {
    RaiseEvent(EventChannel::kBoth, "vpn_5_unactive_disconnect");
    RaiseEvent(EventChannel::kBoth, "vpn_5_connection_info", {{"use_time", use_time}});
  } else if (cur == kVpnDisconnected) {
    // The end of a stop that passed through disconnecting: vpn_5_disconnect went out on entering
    // that state, and the length, in milliseconds, follows here. A sudden drop sends both of its
    // events in the branch above.
    RaiseEvent(EventChannel::kBoth, "vpn_5_connection_info", {{"use_time", use_time}});
  }
}

void ConnectionController::OnEngineState(int state) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // Looks at the state and not at the change, because OnBudgetExpired calls it again with a state
  // that was already handled.
  switch (state) {
    case kVpnConnecting:
      ReleaseSystemProxy();
      ShowConnecting();
      break;
    case kVpnConnected: {
      if (reconnecting_)
        LogPrintf("reconnected after %llu s",
                  static_cast<unsigned long long>((sys::GetTickCount64() - lost_since_) / 1000));
      reconnecting_ = false;
      round_running_ = false;
      dead_tunnel_left_ = false;  // the new engine has the device now
      timers_->KillTimer(kTimerReconnect);
      ReportConnect(+1);
      const bool proxy_unset = kind_ && kind_->sets_system_proxy && !PointSystemProxyAtEngine();
      // The budget ends with success; left running, it would mark the connection as failed in
      // data_ when it expired.
      timers_->KillTimer(kTimerBudget);
      timers_->KillTimer(kTimerProgress);
      timers_->SetTimer(kTimerStatus, kStatusIntervalMs);
      SetConnected(true);
      connected_since_ = sys::GetTickCount64();
      sampler_.ResetTrafficSample();
      view_->ShowPage(ConnectionView::Page::kConnected);
      // The list is locked only while connecting: a row clicked now changes
      // the server.
      view_->EnableServerList(true);
      view_->EnableRefreshButton(!data_->entries().empty());
      view_->ShowNotice(Localised("connect_succeds.xml", "connect_succeds_width.xml"));
      // After the connected notice, which would close it.
      if (proxy_unset) view_->ShowNotice(ConnectionView::kProxyNotSetNotice);
      timers_->SetTimer(kTimerNetworkFlow, kNetworkFlowDelayMs);
      if (g_test_all_node) timers_->SetTimer(kTimerNodeTest, kNodeTestDwellMs);
      break;
    }
    case kVpnConnectFailed:
      ReleaseSystemProxy();
      // A helper that went away ended the engine: the user is told why.
      if (kind_ && !PrivilegeAvailable()) view_->ShowNotice(ConnectionView::kHelperNeededNotice);
      ReportConnect(-1);
      timers_->KillTimer(kTimerNetworkFlow);
      ApplyFailureStep(AfterFailedAttempt(CurrentFailureFacts()));
      break;
    case kVpnDisconnecting:
    case kVpnDisconnected:
      ReleaseSystemProxy();
      if (state == kVpnDisconnected && kind_ && !PrivilegeAvailable()) {
        view_->ShowNotice(ConnectionView::kHelperNeededNotice);
      }
      SetConnected(false);
      timers_->KillTimer(kTimerNetworkFlow);
      // A lost tunnel that is being reconnected shows its own page by now, and a user's disconnect
      // has already reset the view, so neither is reset a second time here.
      if (view_->CurrentPage() == ConnectionView::Page::kConnected) ResetConnectionView();
      break;
    default:
      break;
  }
}

void ConnectionController::ReportConnect(int outcome) {
  LogPrintf("ReportConnect  succed:%d  VpnType:%d", outcome, vpn_->type());
  VpnManager* engine = vpn_->GetActiveManager();
  const auto attempt = engine ? engine->GetAttemptRecord() : std::nullopt;
  // Without an attempt record nothing is sent, and the node test gets no entry either.
  if (!attempt) return;
  // The sign carries the outcome: an attempt that took 3200 ms is reported as 3200 when it
  // succeeded and as -3200 when it failed.
  const int duration = outcome * static_cast<int>(sys::GetTickCount64() - attempt->start);
  if (vpn_->type() == kVpnIkev2) {
    LogPrintf("ReportConnect  succed:%d  VpnType:%d  conn_time:%d", outcome, vpn_->type(), duration);
  }
  if (g_test_all_node) {
    node_test_results_[std::to_string(sys::GetTickCount64())] =
        attempt->server + ":" + std::to_string(vpn_->type()) + "_" + (outcome > 0 ? "succ" : "fail");
  }
  PostThreadTask(kWorkerMain, new HttpReportConnectTask(user_id_, token_, attempt->server, duration, attempt->port,
                                                        attempt->protocol, data_->user_ip(), data_->IsVip(), this));
}

bool ConnectionController::PointSystemProxyAtEngine() {
  // A proxy that is already ours is left as it is, and a failed query stops the try. In the other
  // cases, a foreign proxy included, the engine's own is set over it.
  const int proxy = QueryV2rayProxy();
  if (proxy == kProxyOurs) return true;
  if (proxy == kProxyNone) LogPrintf(" SetV2rayProxy ");
  if (proxy != kProxyFailed && SetV2rayProxy()) return true;
  LogPrintf("the system proxy could not be set: programs must use %s by hand", V2rayProxyServer().c_str());
  return false;
}

void ConnectionController::OnCallBack(ThreadHelp::CThreadTaskBase* task) {
  // Does no work on the calling thread: the raw pointer gets an owner at once and travels to the
  // UI thread, where OnReportDone may touch the controller's fields.
  ReturnTaskToUiThread(FROM_HERE, this, &ConnectionController::OnReportDone, OwnedTask(task));
}

void ConnectionController::OnReportDone(OwnedTask task) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // The cast holds because HttpReportConnectTask is the one task type this class posts with itself
  // as the callback. Another type would need a check here.
  const auto* report = static_cast<const HttpReportConnectTask*>(task.get());
  if (ShouldResendReport(*report)) {
    // Logged before the release: the same task object is posted again, keeping its count of
    // failures, and must not be read here once it is handed over.
    LogPrintf("TryReportTimes:%d", report->failed_attempts());
    PostThreadTask(kWorkerMain, task.release());
    return;
  }
  LogPrintf(report->failed_attempts() == kMaxReportAttempts ? "ReportConect fail" : "ReportConect succ");
}

void ConnectionController::WriteNodeTestResults() {
  LogPrintf("*********** Node Test Result **************");
  for (const auto& [key, value] : node_test_results_) LogPrintf("%s->%s", key.c_str(), value.c_str());
}

// ---- views ----

void ConnectionController::ShowConnecting() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // A reconnect round keeps its own page and budget.
  if (reconnecting_) return;
  // The second and later nodes of a series stop here, so the budget keeps running from the first:
  // if one node fails after 30 s, the rest share the remaining 60 s.
  if (view_->CurrentPage() == ConnectionView::Page::kConnecting) return;
  view_->ShowPage(ConnectionView::Page::kConnecting);
  timers_->SetTimer(kTimerBudget, kBudgetMs);
  timers_->SetTimer(kTimerProgress, kProgressIntervalMs);
  connecting_since_ = sys::GetTickCount64();
  view_->SetProgress(0);
  view_->EnableServerList(false);
  view_->EnableRefreshButton(false);
}

void ConnectionController::ResetConnectionView() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // Clearing these also disarms a kMsgReconnectRound still in the queue, since HandleTimer asks
  // for reconnecting_. The method does not stop an engine; callers with one running do that
  // themselves.
  reconnecting_ = false;
  round_running_ = false;
  // The series is over: a drop's protection stays until the user ends it.
  series_ = false;
  UpdateProtection();
  timers_->KillTimer(kTimerReconnect);
  view_->ShowPage(ConnectionView::Page::kIdle);
  timers_->KillTimer(kTimerStatus);
  timers_->KillTimer(kTimerProgress);
  timers_->KillTimer(kTimerBudget);
  view_->SetConnectedTime(L"00:00:00");
  view_->EnableServerList(true);
  view_->EnableRefreshButton(!data_->entries().empty());
}

bool ConnectionController::HandleTimer(unsigned message, uintptr_t id) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  if (message == kMsgTryNextNode) {
    // Still the attempt that failed: the user may have stopped it meanwhile.
    const bool series_on = view_->CurrentPage() == ConnectionView::Page::kConnecting || round_running_;
    if (series_on && engine_state_ == kVpnConnectFailed) TryNextNode();
    return true;
  }
  if (message == kMsgReconnectRound) {
    // The state is checked again on arrival: the reconnect may have ended since the message was
    // posted, and a second message finds the round already running.
    if (reconnecting_ && !round_running_) StartReconnectRound();
    return true;
  }
  if (message != sys::MessageWindow::kTimerMessage) return false;
  switch (id) {
    case kTimerStatus:
      if (!reconnecting_) sampler_.SampleTraffic();
      view_->RefreshStatus();
      break;
    case kTimerReconnect:
      // Killed before the event, not after: the decision may set this same timer for the next
      // wait, and a later kill would cancel it.
      timers_->KillTimer(kTimerReconnect);
      OnReconnectEvent(ReconnectEvent::kDelayOver);
      break;
    case kTimerBudget:
      OnBudgetExpired();
      break;
    case kTimerProgress:
      view_->SetProgress(ConnectingProgress(sys::GetTickCount64() - connecting_since_, kBudgetMs));
      break;
    case kTimerNetworkFlow:
      timers_->KillTimer(kTimerNetworkFlow);
      RaiseEvent(EventChannel::kBoth, "vpn_4_1_min_networkflow", {{"receive", std::to_string(bytes_in_)}});
      break;
    case kTimerNodeTest:
      LogPrintf("VPN_Status_Connected  TryNextNode");
      timers_->KillTimer(kTimerNodeTest);
      TryNextNode();
      break;
    default:
      return false;
  }
  return true;
}

void ConnectionController::OnBudgetExpired() {
  // Set before the steps below, because CurrentFailureFacts passes it on as budget_spent, and that
  // is what tells a spent budget from one node's failure.
  data_->connect_failed = true;
  timers_->KillTimer(kTimerBudget);
  if (engine_state_ == kVpnConnecting) {
    // Nothing came of the attempt within the budget: one that started no
    // engine (no template yet, no port) would otherwise connect for ever.
    LogPrintf("connecting budget spent; the attempt ends");
    DisconnectTunnel();
  } else if (engine_state_ == kVpnConnectFailed || engine_state_ == kVpnDisconnected) {
    OnEngineState(engine_state_);  // a failure gives up here already
  } else {
    return;
  }
  ApplyFailureStep(AfterFailedAttempt(CurrentFailureFacts()));
}

FailureFacts ConnectionController::CurrentFailureFacts() const {
  FailureFacts facts;
  facts.page = view_->CurrentPage();
  facts.catalogue_loaded = !data_->entries().empty();
  facts.budget_spent = data_->connect_failed;
  facts.test_all_nodes = g_test_all_node;
  // Asked just for privileged engines; one that needs no privilege does not compete for the
  // machine's tunnel.
  facts.machine_taken = kind_ && kind_->privileged && PrivilegedOps::Get()->AnotherUsersTunnel();
  return facts;
}

void ConnectionController::ApplyFailureStep(FailureStep step) {
  switch (step) {
    case FailureStep::kTryNextNode:
      LogPrintf("VPN_Status_ConnectFailed TryNextNode");
      // Never from here: this may run inside the failing engine's own
      // Connect, and the next attempt replaces that engine.
      timers_->PostMessage(kMsgTryNextNode);
      break;
    case FailureStep::kGiveUp:
      GiveUp("v2ray Vpn connect time out");
      break;
    case FailureStep::kReturnToIdle:
      ResetConnectionView();
      break;
    case FailureStep::kRoundOver:
      EndReconnectRound();
      break;
    case FailureStep::kMachineTaken:
      // Ends the whole series instead of moving on, since the next node would meet the same tunnel
      // of the other user.
      LogPrintf("another user's VPN connection is active");
      view_->ShowNotice(ConnectionView::kOtherUsersTunnelNotice);
      ResetConnectionView();
      break;
    case FailureStep::kNothing:
      break;
  }
}
