#include "app/connection_controller.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "app/deploy_settings.h"
#include "app/switches.h"
#include "app/task_dispatch.h"
#include "app/winsysproxy.h"
#include "app/thread/api_host.h"
#include "app/thread/events.h"
#include "app/thread/report_connect_task.h"
#include "ov/common/mainvpnmanager.h"
#include "ov/ipsec_glue/ipsecmanager.h"
#include "ov/openvpn/openvpnmanager.h"
#include "ov/openvpn/tap_adapter.h"
#include "ov/v2ray_glue/v2raymanager.h"
#include "ov/util/logmanager.h"
#include "platform/base/message_loop.h"
#include "platform/sys/net_adapters.h"
#include "platform/sys/ticks.h"
#include "util/cipher.h"
#include "util/sysinfo.h"
#include "util/text.h"

using VxGlue::LogPrintf;

namespace {

constexpr unsigned kBudgetMs = 90000;

// The first three fields of a fresh GUID: 16 hex digits, the third field in
// lower case (it carries the version nibble).
std::string NewConnectId() {
  std::random_device device;
  std::mt19937 rng(device());
  const uint32_t data1 = rng();
  const uint16_t data2 = static_cast<uint16_t>(rng());
  const uint16_t data3 = static_cast<uint16_t>((rng() & 0x0fff) | 0x4000);
  char text[17];
  std::snprintf(text, sizeof text, "%08X%04X%04x", data1, data2, data3);
  return text;
}

bool IsOptimal(const std::wstring& location) { return location.empty() || location == kOptimalLocation; }

}  // namespace

TransportChoice ChooseTransport(const std::vector<int32_t>& udp_ports, const std::vector<int32_t>& tcp_ports,
                                int priority, uint32_t r, uint32_t coin) {
  TransportChoice choice;
  // Priority 1 (or none) is UDP, 3 a coin toss, anything else TCP; without
  // UDP ports it is TCP.
  choice.tcp = priority == 3 ? (coin & 1) == 1 : priority != 1;
  if (udp_ports.empty()) choice.tcp = true;
  // r mod (n - 1), as deployed servers expect: the last of several ports is
  // never drawn.
  auto pick = [r](const std::vector<int32_t>& ports) {
    return ports.size() == 1 ? ports[0] : ports[r % (ports.size() - 1)];
  };
  if (!choice.tcp) {
    choice.port = static_cast<uint16_t>(pick(udp_ports));
  } else if (!tcp_ports.empty()) {
    choice.port = static_cast<uint16_t>(pick(tcp_ports));
  }
  return choice;
}

ConnectionController::ConnectionController(ConnectionView* view, CDataMgr* data, MainVpnManager* vpn)
    : view_(view), data_(data), vpn_(vpn) {
  timers_ = std::make_unique<sys::MessageWindow>(
      "MainFrame", base::MessageLoop::current(),
      [this](unsigned message, uintptr_t id, intptr_t) { return HandleTimer(message, id); });
  sampler_.SetUpTrafficSampler();
}

ConnectionController::~ConnectionController() = default;

void ConnectionController::SetAccount(int user_id, const std::string& token, const std::string& user_name,
                                      const std::string& user_passwd) {
  user_id_ = user_id;
  token_ = token;
  user_name_ = user_name;
  user_passwd_ = user_passwd;
}

std::string ConnectionController::Localised(const std::string& en_layout, const std::string& other_layout) const {
  return language_ == "en" ? en_layout : other_layout;
}

bool ConnectionController::SpecificCountrySelected() const { return !IsOptimal(data_->selected_location()); }

void ConnectionController::ShowFailureNotice() {
  view_->ShowNotice(Localised("connect_failed_dlg.xml", "connect_failed_dlg_multiline.xml"));
}

// ---- the connect button ----

void ConnectionController::StartUserConnection(bool network_alive) {
  if (!network_alive) {
    view_->ShowNotice(Localised("no_network.xml", "no_network_width.xml"));
    return;
  }
  if (g_test_all_node) node_test_results_.clear();
  if (data_->RegionBanned()) {
    view_->ShowModal(Localised("can_not_used.xml", "can_not_used_width.xml"), 0);
    return;
  }
  if (data_->entries().empty()) return;
  RaiseEvent(EventChannel::kBoth, "user_connect_click",
             {{"vpn_count", std::to_string(connect_clicks_)},
              {"vpn_status", std::to_string(engine_state_)},
              {"list_source", list_source_}});
  data_->connect_failed = false;

  ServerEntry server;
  const std::wstring location = data_->selected_location();
  if (IsOptimal(location)) {
    data_->ResetNodeChoice();
    server = data_->GetNextNode();
  } else {
    auto it = data_->all_groups().find(location);
    if (it != data_->all_groups().end() && !it->second.nodes.empty()) {
      NodeGroup& group = it->second;
      group.picked = 1;
      group.cursor = 0;
      group.tried = {0};
      server = group.nodes.front();
    }
  }
  DisconnectTunnel();
  if (!g_test_protocol_ip.empty()) server.host = util::ToWide(g_test_protocol_ip);
  ConnectToServer(server);
  ++connect_clicks_;
}

// ---- one attempt ----

void ConnectionController::ConnectToServer(ServerEntry server) {
  if (server.vip == 1 && !data_->IsVip()) {
    const auto& deploy = GetDeploySettings();
    view_->OpenWebPage(g_enable_sandbox ? deploy.pricing_page_sandbox : deploy.pricing_page);
    ResetConnectionView();
    return;
  }
  data_->SetConnectionId(NewConnectId());
  std::srand(static_cast<unsigned>(sys::GetTickCount()));
  const uint32_t r = static_cast<uint32_t>(std::rand());

  if (server.service_type == 4) {
    vpn_->SetType(kVpnIkev2);
    RaiseEvent(EventChannel::kBoth, "vpn_4_connect_start", {{"item_name", "ikev2"}});
    const auto& deploy = GetDeploySettings();
    const std::string password = util::DecodeBuiltinCredential(deploy.ikev2_credential).value_or(std::string());
    if (vpn_->SetIkev2Server(util::ToNarrow(server.host), deploy.ikev2_user, password)) vpn_->StartEngine();
  } else if (server.service_type == 7 && !server.plugins.empty()) {
    vpn_->SetType(kVpnV2Ray);
    RaiseEvent(EventChannel::kBoth, "vpn_4_connect_start", {{"item_name", "v2ray"}});
    const PluginDescriptor& p = server.plugins.front();
    if (vpn_->SetV2rayConfig(p.plugin, p.ip, p.port, p.outbound, p.quicHeader, p.mode, p.host)) vpn_->StartEngine();
  } else if (server.service_type == 3) {
    const int tap = vpn_->CheckTapAdapter();
    if (tap == kTapBusy) {
      RaiseEvent(EventChannel::kBoth, "tap_occupy", {{"item_name", ""}});
      ShowTapBusyDialog();
      return;
    }
    if (tap == kTapMissing) {
      if (ShowTapMissingDialog()) pending_tap_server_ = server;
      return;
    }
    ConnectOpenVpnServer(server, r);
  }
  auto& cursor = data_->connect_priority_cursor();
  const int size = static_cast<int>(data_->connect_priority().size());
  if (size > 0) cursor = (cursor + 1) % size;
}

std::vector<std::wstring> OpenVpnExtraLines(const std::string& cipher_line, const std::string& api_host) {
  std::vector<std::wstring> lines;
  for (const char* line : {"", "--register-dns", "--tap-sleep 1", "--set-interface-metric 10", "--ping-exit 40",
                           "--ignore-remote-ping-rec-config", "connect-retry-max 1", "--ping-timer-rem"}) {
    lines.push_back(util::ToWide(*line ? std::string(line) : cipher_line));
  }
  if (!api_host.empty()) lines.push_back(util::ToWide("crash-handle-report-ip " + api_host));
  return lines;
}

void ConnectionController::ConnectOpenVpnServer(const ServerEntry& server, uint32_t r) {
  vpn_->SetType(kVpnOpenVpn);
  OpenVPNManager* engine = vpn_->openvpn();
  const ServerConfig& block = data_->IsVip() ? data_->vip_config() : data_->free_config();
  if (server.plugins.empty()) {
    if (!block.obscure_key.empty()) engine->SetObscureKey(block.obscure_key);
    engine->SetTemplate(util::ToWide(block.template_text));
    for (const auto& line : OpenVpnExtraLines(block.cipher_line, ApiHosts()->CurrentApiHost())) {
      engine->AddExtraLine(line);
    }
  }
  if (vpn_->type() == kVpnOpenVpn) vpn_->AttachObserver();

  const std::string connect_id = CDataMgr::CurrentConnectionId();
  const std::string composite_user = "402_" + connect_id + "_" + user_name_;
  // Always the free block's ports, also for VIP users.
  const std::vector<int32_t> udp = data_->free_config().udp_ports;
  const std::vector<int32_t> tcp = data_->free_config().tcp_ports;
  const auto& priority = data_->connect_priority();
  const int cursor = data_->connect_priority_cursor();
  const int p = !priority.empty() && cursor >= 0 && cursor < static_cast<int>(priority.size()) ? priority[cursor] : 1;
  std::srand(static_cast<unsigned>(sys::GetTickCount()));
  const TransportChoice choice = ChooseTransport(udp, tcp, p, r, static_cast<uint32_t>(std::rand()));
  const std::string host = util::ToNarrow(server.host);
  if (choice.port == 0) return;  // TCP chosen and no TCP port
  const std::string protocol = choice.tcp ? "tcp" : "udp";
  RaiseEvent(EventChannel::kBoth, "vpn_4_connect_start", {{"item_name", protocol}});
  // The UDP attempt names itself to the node with the connect id.
  vpn_->ConnectOpenVpn(host, choice.port, protocol, choice.tcp ? user_name_ : composite_user, user_passwd_);
}

void ConnectionController::DisconnectTunnel() {
  if (engine_state_ == kVpnConnecting || engine_state_ == kVpnConnected) {
    LogPrintf("VPN Status Disconnect");
    if (VpnManager* engine = vpn_->GetActiveManager()) engine->Disconnect();
  }
  engine_state_ = kVpnDisconnected;
}

void ConnectionController::OnUserDisconnect() {
  ResetConnectionView();
  RaiseEvent(EventChannel::kBoth, "vpn_5_active_disconnect", {{"item_name", "user_click"}});
  DisconnectTunnel();
  data_->connect_priority_cursor() = 0;
}

void ConnectionController::TryNextNode() {
  DisconnectTunnel();
  ServerEntry server;
  if (SpecificCountrySelected()) {
    auto it = data_->all_groups().find(data_->selected_location());
    NodeGroup* group = it == data_->all_groups().end() ? nullptr : &it->second;
    if (group && group->picked < static_cast<int>(group->nodes.size())) {
      ++group->picked;
      server = CDataMgr::NextGroupNode(group);
    }
    if (server.host.empty()) {
      ShowFailureNotice();
      ResetConnectionView();
      LogPrintf("CorvexVpn SelectCountryTryFinish");
      if (g_test_all_node) WriteNodeTestResults();
      return;
    }
  } else {
    if ((data_->VipListExhausted() || !data_->IsVip()) && data_->FreeListExhausted()) {
      server = ServerEntry();
    } else {
      server = data_->GetNextNode();
    }
    // A pick that finds every node tried ends the series now; waiting for
    // the connecting budget would only keep the user looking at progress.
    if (server.host.empty()) {
      ShowFailureNotice();
      ResetConnectionView();
      LogPrintf("CorvexVpn IsAllNodeTrayFinished");
      if (g_test_all_node) WriteNodeTestResults();
      return;
    }
  }
  if (!g_test_protocol_ip.empty()) {
    LogPrintf("TryNextNode g_test_protocol_ip:%s", g_test_protocol_ip.c_str());
    server.host = util::ToWide(g_test_protocol_ip);
  }
  LogPrintf("TryNextNode host_ip:%s", util::ToNarrow(server.host).c_str());
  ConnectToServer(server);
}

// ---- engine outcomes ----

void ConnectionController::OnStateChanged(VpnManager* source, int old_state, int new_state) {
  engine_state_ = new_state;
  DoOpenVpnStat(source, old_state, new_state);
  OnEngineState(new_state);
}

void ConnectionController::OnByteCount(int64_t bytes_in, int64_t bytes_out) {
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
    RaiseEvent(EventChannel::kBoth, "vpn_5_connection_info", {{"use_time", use_time}});
  }
}

void ConnectionController::OnEngineState(int state) {
  switch (state) {
    case kVpnConnecting:
      ClearSystemProxy();
      ShowConnecting();
      break;
    case kVpnConnected:
      ReportConnect(+1);
      timers_->KillTimer(kTimerBudget);
      timers_->KillTimer(kTimerProgress);
      timers_->SetTimer(kTimerStatus, 1000);
      connected_ = true;
      connected_since_ = sys::GetTickCount64();
      sampler_.ResetTrafficSample();
      view_->ShowPage(ConnectionView::Page::kConnected);
      view_->EnableRefreshButton(!data_->entries().empty());
      view_->ShowNotice(Localised("connect_succeds.xml", "connect_succeds_width.xml"));
      timers_->SetTimer(kTimerNetworkFlow, 60000);
      if (g_test_all_node) timers_->SetTimer(kTimerNodeTest, 20000);
      break;
    case kVpnConnectFailed:
      ClearSystemProxy();
      ReportConnect(-1);
      timers_->KillTimer(kTimerNetworkFlow);
      ApplyFailureStep(AfterFailedAttempt(CurrentFailureFacts()));
      break;
    case kVpnDisconnecting:
    case kVpnDisconnected:
      ClearSystemProxy();
      connected_ = false;
      timers_->KillTimer(kTimerNetworkFlow);
      if (view_->CurrentPage() == ConnectionView::Page::kConnected) ResetConnectionView();
      break;
    default:
      break;
  }
}

void ConnectionController::ReportConnect(int outcome) {
  LogPrintf("ReportConnect  succed:%d  VpnType:%d", outcome, vpn_->type());
  std::string server, protocol;
  int port = 0;
  uint64_t start = 0;
  if (vpn_->type() == kVpnOpenVpn && vpn_->openvpn()) {
    const OpenVPNManager* engine = vpn_->openvpn();
    server = engine->server_ip();
    port = engine->server_port();
    protocol = vpn_->openvpn()->GetProtocol();
    start = engine->connect_start();
  } else if (vpn_->type() == kVpnV2Ray) {
    auto* engine = static_cast<V2rayManager*>(vpn_->GetActiveManager());
    if (!engine || !engine->HasCore()) return;
    server = GetV2raySettings()->ip;
    port = GetV2raySettings()->port;
    protocol = "v2ray";
    start = engine->connect_start();
    if (outcome > 0 && engine_state_ == kVpnConnected) {
      const int proxy = QueryV2rayProxy();
      if (proxy != kProxyOurs && proxy != kProxyFailed) {
        if (proxy == kProxyNone) LogPrintf(" SetV2rayProxy ");
        SetV2rayProxy();
      }
    }
  } else if (vpn_->type() == kVpnIkev2) {
    auto* engine = static_cast<IpsecManager*>(vpn_->GetActiveManager());
    if (!engine) return;
    server = engine->server();
    protocol = engine->GetProtocol();
    start = engine->connect_start();
    LogPrintf("ReportConnect  succed:%d  VpnType:%d  conn_time:%d", outcome, vpn_->type(),
              outcome * static_cast<int>(sys::GetTickCount64() - start));
  } else {
    return;
  }
  const int duration = outcome * static_cast<int>(sys::GetTickCount64() - start);
  if (g_test_all_node) {
    node_test_results_[std::to_string(sys::GetTickCount64())] =
        server + ":" + std::to_string(vpn_->type()) + "_" + (outcome > 0 ? "succ" : "fail");
  }
  PostThreadTask(0, new HttpReportConnectTask(user_id_, token_, server, duration, port, protocol, data_->user_ip(),
                                              data_->IsVip(), this));
}

void ConnectionController::OnCallBack(ThreadHelp::CThreadTaskBase* task) {
  ReturnTaskToUiThread(FROM_HERE, this, &ConnectionController::OnReportDone, task);
}

void ConnectionController::OnReportDone(ThreadHelp::CThreadTaskBase* task) {
  auto* report = static_cast<HttpReportConnectTask*>(task);
  if (ShouldResendReport(*report)) {
    LogPrintf("TryReportTimes:%d", report->failed_attempts());
    PostThreadTask(0, report);
    return;
  }
  delete report;
}

void ConnectionController::WriteNodeTestResults() {
  LogPrintf("*********** Node Test Result **************");
  for (const auto& [key, value] : node_test_results_) LogPrintf("%s->%s", key.c_str(), value.c_str());
}

// ---- views ----

void ConnectionController::ShowConnecting() {
  if (view_->CurrentPage() == ConnectionView::Page::kConnecting) return;
  view_->ShowPage(ConnectionView::Page::kConnecting);
  timers_->SetTimer(kTimerBudget, kBudgetMs);
  timers_->SetTimer(kTimerProgress, 50);
  connecting_since_ = sys::GetTickCount64();
  view_->SetProgress(0);
  view_->EnableServerList(false);
  view_->EnableRefreshButton(false);
}

void ConnectionController::ResetConnectionView() {
  view_->ShowPage(ConnectionView::Page::kIdle);
  timers_->KillTimer(kTimerStatus);
  timers_->KillTimer(kTimerProgress);
  timers_->KillTimer(kTimerBudget);
  view_->SetConnectedTime(L"00:00:00");
  view_->EnableServerList(true);
  view_->EnableRefreshButton(!data_->entries().empty());
}

bool ConnectionController::HandleTimer(unsigned message, uintptr_t id) {
  if (message == kMsgTryNextNode) {
    // Still the attempt that failed: the user may have stopped it meanwhile.
    if (view_->CurrentPage() == ConnectionView::Page::kConnecting && engine_state_ == kVpnConnectFailed) {
      TryNextNode();
    }
    return true;
  }
  if (message != sys::MessageWindow::kTimerMessage) return false;
  switch (id) {
    case kTimerStatus:
      sampler_.SampleTraffic();
      view_->RefreshStatus();
      break;
    case kTimerBudget:
      OnBudgetExpired();
      break;
    case kTimerProgress: {
      const double t = static_cast<double>(sys::GetTickCount64() - connecting_since_);
      const double curve = (std::pow(t / kBudgetMs - 1, 3) + 1) * 100;
      view_->SetProgress(std::min(99, static_cast<int>(curve)));
      break;
    }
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
      LogPrintf("v2ray Vpn connect time out");
      ShowFailureNotice();
      ResetConnectionView();
      break;
    case FailureStep::kReturnToIdle:
      ResetConnectionView();
      break;
    case FailureStep::kNothing:
      break;
  }
}

// ---- the tunnel device ----

bool ConnectionController::ShowTapMissingDialog() {
  ResetConnectionView();
  if (sys::NetDeviceState(kTapDescription) == 255) {
    view_->ShowModal("tap_windows_ins.xml", kTapInstallDialog);
  } else {
    view_->ShowModal("tap_windows_forbid.xml", kTapDisabledDialog);
  }
  return true;
}

void ConnectionController::ShowTapBusyDialog() {
  ResetConnectionView();
  view_->ShowModal("tap_windows_used.xml", kTapBusyDialog);
}

void ConnectionController::OnModalOk(int kind) {
  LogPrintf("MainFrame::OnModalOk kind:%d", kind);
  if (kind == kTapInstallDialog) {
    RaiseEvent(EventChannel::kBoth, "reminder_tap", {{"item_name", "install"}});
    ShowConnecting();
    InstallTapSilent();
  } else if (kind == kTapDisabledDialog) {
    RaiseEvent(EventChannel::kBoth, "reminder_tap", {{"item_name", "reminder_tap_disable"}});
    InstallTapSilent();
  } else if (kind == kTapErrorDialog) {
    InstallTapSilent();
  }
}

void ConnectionController::InstallTapSilent() {
  PostTaskToThread(kFileThread, FROM_HERE, [this] {
    LogPrintf("MainFrame::InstallTapSilent");
    RunTapInstaller(util::ToNarrow(util::GetExecutableDirectory()));
    PostTaskToThread(kUiThread, FROM_HERE, base::Bind(&ConnectionController::OnTapInstallFinished,
                                                      base::Unretained(this)));
  });
}

void ConnectionController::OnTapInstallFinished() {
  const int status = vpn_->CheckTapAdapter();
  RaiseEvent(EventChannel::kAnalytics, "tap_install", {{"item_name", status == kTapMissing ? "fail" : "succ"}});
  if (status == kTapMissing) {
    view_->ShowModal("tap_windows_error.xml", kTapErrorDialog);
  } else if (status == kTapFree) {
    ConnectToServer(pending_tap_server_);
    ShowConnecting();
  } else if (status == kTapBusy) {
    ResetConnectionView();
    RunTapUpdateOne(util::ToNarrow(util::GetExecutableDirectory()));
  }
}
