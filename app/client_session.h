#pragma once

#include <functional>

#include <memory>
#include <string>

#include "app/cdatamgr.h"
#include "app/connection_controller.h"
#include "app/task_dispatch.h"
#include "app/thread/account_record.h"
#include "app/thread/events.h"
#include "app/thread_task.h"
#include "platform/base/thread_checker.h"
#include "platform/compat/message_window.h"
#include "platform/sys/network_watch.h"
#include "platform/sys/sleep_watch.h"

class MainVpnManager;

// The list's loading state as a face shows it.
class ListStateView {
 public:
  virtual ~ListStateView() = default;
  // Loading: the list and the connect control wait; loaded: both usable.
  virtual void OnListLoading() = 0;
  // The probes are in: the rows go and come again (AddServerItem).
  virtual void OnListCleared() {}
  virtual void OnListLoaded() = 0;
};

// One client: the catalogue, the engines in the dispatcher, the controller,
// and the start-up and list cycle of the main window without a window. A
// face (the window, the terminal, a test) sees it through ConnectionView,
// the catalogue's delegate and ListStateView. UI thread only; background
// results come back by task name (RouteFinishedTask).
class ClientSession : public TaskCallBack {
 public:
  ClientSession(ConnectionView* view, CDataMgr::Delegete* list, ListStateView* list_state, MainVpnManager* vpn);
  ~ClientSession() override;
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // The window's start-up without the window: public-IP lookup, launch
  // event, engines, proxy-IP list, server list.
  void Start();
  void RequestServerList();
  // The refresh control: the events with the session's parameters, then
  // RequestServerList.
  void RefreshServerList();
  // Starts the user's connection to the selected location once the tier's
  // OpenVPN template has come (it is fetched after the list, beside the
  // probes), or after kTemplateWaitMs anyway; |go| is asked right before
  // and may call it off (false). A later call replaces an earlier one.
  void ConnectWhenReady(std::function<bool()> go);

  CDataMgr* data() { return data_.get(); }
  ConnectionController* controller() { return controller_.get(); }
  const std::string& list_source() const { return list_source_; }
  // The device account of the first list result (empty before it).
  const AccountRecord& account() const { return account_; }

  // TaskCallBack, on the worker that ran the task.
  void OnCallBack(ThreadHelp::CThreadTaskBase* task) override;

 private:
  // A finished task's window message (RouteFinishedTask), on the UI thread.
  void OnTaskMessage(unsigned message, OwnedTask task);
  void OnServerList(OwnedTask task);
  void OnPingResults(OwnedTask task);
  EventParams SessionParams() const;
  void TryConnect();

  static constexpr int kTemplateWaitMs = 10000;
  static constexpr int kTemplatePollMs = 50;

  base::ThreadChecker thread_checker_;  // the UI thread
  ListStateView* list_state_;
  MainVpnManager* vpn_;
  std::unique_ptr<CDataMgr> data_;
  std::unique_ptr<ConnectionController> controller_;
  // Tells the controller when the machine goes offline, comes back or
  // changes its way out.
  std::unique_ptr<sys::NetworkWatch> network_watch_;
  // Holds sleep back while connected and tells the controller of sleep and
  // wake-up.
  std::unique_ptr<sys::SleepWatch> sleep_watch_;
  std::unique_ptr<sys::MessageWindow> window_;
  sys::MessageWindow::Poster poster_;  // the workers' way to window_
  AccountRecord account_;              // the device account of the first list result
  std::string list_source_ = "unknown";
  base::MessageLoop* loop_;
  std::function<bool()> connect_go_;  // a connection waiting for the template
  int waited_ms_ = 0;
  int wait_timer_ = -1;
};
