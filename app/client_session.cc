/*
 * Runs one client session: it owns the data manager, the connection controller and the network and
 * sleep watches, and carries the server list from request to view. Finished tasks enter through
 * OnCallBack, which posts the ones with results to the session's own thread. There a list answer
 * is parsed and starts the template fetch and a ping, and the ping result ranks the nodes and
 * fills the view. ConnectWhenReady separately holds a connection back until the account's tier has
 * its template or the wait runs out.
 */
#include "app/client_session.h"

#include <chrono>

#include "app/app_settings.h"
#include "app/engines.h"
#include "app/task_dispatch.h"
#include "app/thread/activation_tasks.h"
#include "app/thread/app_record.h"
#include "app/thread/events.h"
#include "app/thread/ping_task.h"
#include "app/thread/proxy_ip_task.h"
#include "ov/common/mainvpnmanager.h"
#include "ov/util/logmanager.h"
#include "platform/base/message_loop.h"
#include "platform/sys/net_adapters.h"

namespace {

// The controller's engine state as the analytics parameter "vpn_status".
std::string VpnStatusParam(int state) {
  switch (state) {
    case kVpnConnecting:
      return "2";
    case kVpnConnected:
      return "4";
    case kVpnDisconnecting:
      return "6";
    case kVpnDisconnected:
      return "1";
    default:
      return "0";
  }
}

}  // namespace

ClientSession::ClientSession(ConnectionView* view, CDataMgr::Delegete* list, ListStateView* list_state,
                             MainVpnManager* vpn)
    : list_state_(list_state),
      vpn_(vpn),
      data_(std::make_unique<CDataMgr>(list)),
      window_(std::make_unique<sys::MessageWindow>("MainFrame", base::MessageLoop::current(),
                                                   [](unsigned, uintptr_t, intptr_t) { return false; })),
      poster_(window_->GetPoster()),
      loop_(base::MessageLoop::current()) {
  // The controller keeps working with data_ and vpn, and the watches below call into the
  // controller, so it is built after the first and before the second.
  controller_ = std::make_unique<ConnectionController>(view, data_.get(), vpn);
  controller_->SetProtection(AppSettings::Instance()->protection, AppSettings::Instance()->allow_lan,
                             /*at_start=*/true);
  controller_->SetAutoReconnect(AppSettings::Instance()->auto_reconnect);
  controller_->set_dns_servers(AppSettings::Instance()->dns_servers);
  // The location of the last connection is where this run starts.
  data_->set_selected_location(AppSettings::Instance()->last_location);
  controller_->SetUserConnectionNote([](const std::string& location) {
    AppSettings* settings = AppSettings::Instance();
    // The Optimal Location is remembered as an empty string, so its label never reaches the
    // settings file. An unchanged location returns early and spares a write on each connection.
    const std::string remembered = CDataMgr::IsOptimal(location) ? std::string() : location;
    if (settings->last_location == remembered) return;
    settings->last_location = remembered;
    settings->Save();
  });
  network_watch_ = std::make_unique<sys::NetworkWatch>(base::MessageLoop::current(), [this](const sys::OpenLink& link) {
    // The controller learns the new network state first, before the protection is refreshed and
    // the tunnel checked.
    controller_->OnNetworkChange(link.online);
    controller_->RefreshProtection();
    // A tunnel over the old way out may be gone with it.
    if (link.online) controller_->CheckTunnelNow();
  });
  // Passes on the state at startup, so the controller need not wait for a first change to learn
  // it.
  controller_->OnNetworkChange(network_watch_->current().online);
  sleep_watch_ = std::make_unique<sys::SleepWatch>(base::MessageLoop::current(),
                                                   [this](bool sleeping) { controller_->OnSleep(sleeping); });
  // The callback holds a bare pointer to the sleep watch, so the destructor clears it before the
  // watch is destroyed.
  controller_->SetSleepHold([watch = sleep_watch_.get()](bool hold) { watch->HoldSleep(hold); });
}

// The order matters. The timer and both watches call back into this object and go first, then the
// window through which task results arrive. The observer is cleared before Shutdown, so the
// controller is not called while the engine stops.
ClientSession::~ClientSession() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  if (wait_timer_ >= 0) loop_->StopTimer(wait_timer_);
  controller_->SetSleepHold(nullptr);
  sleep_watch_.reset();
  network_watch_.reset();
  window_.reset();  // results still on their way are dropped from here on
  vpn_->set_observer(nullptr);
  vpn_->Shutdown();
}

void ClientSession::Start() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  PostThreadTask(kWorkerEvents, new CGetHostTask(this));
  RaiseEvent(EventChannel::kAnalytics, "vpn_0_launch");
  list_source_ = "unknown";
  InstallEngines();
  VxGlue::LogPrintf("MainVpnManager init");
  // Set before the list is requested, so the controller is already observing by the time a
  // connection can follow.
  vpn_->set_observer(controller_.get());
  PostThreadTask(kWorkerMain, new HttpProxyIpLoadTask(this));
  RequestServerList();
}

void ClientSession::RequestServerList() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  list_state_->OnListLoading();
  const AccountRecord& a = account_;
  auto* task = new HttpRequestTask(a.user_id, a.token, a.user_name, a.user_passwd, this);
  // Only an established connection is reported as "1"; every other state sends an empty string.
  task->set_vpn_status(controller_->engine_state() == kVpnConnected ? "1" : "");
  PostThreadTask(kWorkerMain, task);
}

void ClientSession::RefreshServerList() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // Raised before the request, so list_source still names where the list now on show came from.
  RaiseEvent(EventChannel::kBoth, "vpn_user_refresh_host", SessionParams());
  RequestServerList();
}

EventParams ClientSession::SessionParams() const {
  return {{"vpn_count", std::to_string(controller_->connect_clicks())},
          {"vpn_status", VpnStatusParam(controller_->engine_state())},
          {"list_source", list_source_}};
}

void ClientSession::OnCallBack(ThreadHelp::CThreadTaskBase* finished) {
  // Takes ownership at once, so each return below deletes the task unless it was moved to the
  // poster. There is no thread check here: work on the session's own fields is left to
  // OnTaskMessage.
  OwnedTask task(finished);
  const TaskRoute route = RouteFinishedTask(task->GetTaskName());
  switch (route.action) {
    case TaskAction::kPostMessage:
      poster_.PostOwned<ThreadHelp::CThreadTaskBase>(
          route.message, std::move(task),
          [this](unsigned message, OwnedTask arrived) { OnTaskMessage(message, std::move(arrived)); });
      return;
    case TaskAction::kStorePublicIp:
      SetRecordPublicIp(static_cast<CGetHostTask*>(task.get())->public_ip());
      return;
    case TaskAction::kDelete:
      return;
  }
}

void ClientSession::OnTaskMessage(unsigned message, OwnedTask task) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  switch (message) {
    case kMsgHttpPost:
      OnServerList(std::move(task));
      return;
    case kMsgPingCmd:
      OnPingResults(std::move(task));
      return;
    default:  // beacons and reports: nobody reads their result here
      return;
  }
}

void ClientSession::OnServerList(OwnedTask task) {
  // The cast holds only because this message carries an HttpRequestTask, so the routing table and
  // the switch in OnTaskMessage must agree.
  const auto* list = static_cast<const HttpRequestTask*>(task.get());
  // The first result's device account is kept for the session.
  if (account_.user_id == 0 && list->account().user_id != 0) {
    account_ = list->account();
    controller_->SetAccount(account_.user_id, account_.token, account_.user_name, account_.user_passwd);
  }
  list_source_ = list->source();
  controller_->set_list_source(list_source_);
  data_->ParseServerList(list->response());
  // list points into the task, so its source and response must be read before this line.
  task.reset();
  // Must follow ParseServerList, which supplies the template ids as well as the hosts to ping.
  data_->GetOvTemplate();
  PostThreadTask(kWorkerMain, new CPingTask(data_->GetPingHosts(), this));
}

void ClientSession::OnPingResults(OwnedTask task) {
  const auto* ping = static_cast<const CPingTask*>(task.get());
  // With an empty catalogue the view keeps its rows, but OnListLoaded below still runs, so the
  // loading state ends either way.
  if (!data_->entries().empty()) {
    data_->ApplyPingResults(ping->delays());
    list_state_->OnListCleared();
    data_->PopulateView();
  }
  RaiseEvent(EventChannel::kBoth, "server_free_list_show");
  task.reset();
  list_state_->OnListLoaded();
}

// A second call during a wait replaces the pending callback and starts the count again, while the
// running timer is kept.
void ClientSession::ConnectWhenReady(std::function<bool()> go) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  connect_go_ = std::move(go);
  waited_ms_ = 0;
  TryConnect();
}

void ClientSession::TryConnect() {
  // Looked up again on each poll, so an account that becomes VIP during the wait is held to the
  // VIP template from then on.
  const ServerConfig& tier = data_->IsVip() ? data_->vip_config() : data_->free_config();
  // The wait is bounded, after which the connection goes ahead without a template. Were the poll
  // 100 ms and the limit 250 ms, the count would go 100, 200, 300 and the third tick would
  // proceed.
  if (tier.template_text.empty() && waited_ms_ < kTemplateWaitMs) {
    if (wait_timer_ < 0) {
      wait_timer_ = loop_->StartTimer(std::chrono::milliseconds(kTemplatePollMs), [this] {
        waited_ms_ += kTemplatePollMs;
        TryConnect();
      });
    }
    return;
  }
  if (wait_timer_ >= 0) loop_->StopTimer(wait_timer_);
  wait_timer_ = -1;
  // Moved out and cleared before it is called, so that go may itself call ConnectWhenReady without
  // its new callback being wiped afterwards.
  const std::function<bool()> go = std::move(connect_go_);
  connect_go_ = nullptr;
  // A callback that returns false calls the connection off at the last moment, and an empty one
  // does nothing.
  if (go && go()) controller_->StartUserConnection(sys::IsNetworkAlive());
}
