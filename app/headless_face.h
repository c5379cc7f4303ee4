#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/client_session.h"
#include "app/connection_view.h"

namespace base {
class MessageLoop;
}

// The terminal face of a session (`corvexvpn --headless`): prints the list
// once it is loaded, connects to the location asked for, prints each state
// and, while connected, the time and both speeds once a second. Ctrl+C or
// SIGTERM disconnect and end the loop.
class HeadlessFace : public ConnectionView, public CDataMgr::Delegete, public ListStateView {
 public:
  // Exit codes of a headless run.
  static constexpr int kExitDisconnected = 0;
  static constexpr int kExitNoLocation = 2;
  static constexpr int kExitEveryNodeFailed = 3;
  static constexpr int kExitHelperNeeded = 4;
  // The machine's VPN is another user's: like another client running.
  static constexpr int kExitAnotherUsersTunnel = 4;
  // The packet filter refused the leak protection: nothing was tried.
  static constexpr int kExitProtectionFailed = 6;

  // |location|: a country code ("DE") or "optimal".
  HeadlessFace(std::string location, base::MessageLoop* loop, std::FILE* out);
  void Attach(ClientSession* session) { session_ = session; }
  void OnQuitRequested();
  int exit_code() const { return exit_code_; }

  // ConnectionView.
  void ShowPage(Page page) override;
  Page CurrentPage() const override { return page_; }
  void ShowNotice(const std::string& layout) override;
  void ShowModal(const std::string& layout, int kind) override;
  void SetProgress(int) override {}
  void SetConnectedTime(const std::wstring&) override {}
  void EnableServerList(bool) override {}
  void EnableRefreshButton(bool) override {}
  void OpenWebPage(const std::string& url) override;
  void RefreshStatus() override;
  // The block's notice says it; its end shows in the next state line.
  void ShowTrafficBlocked(bool) override {}

  // CDataMgr::Delegete.
  void AddServerItem(const ServerEntry& entry, bool selected) override;

  // ListStateView.
  void OnListLoading() override;
  void OnListLoaded() override;

 private:
  void Print(const std::string& line);
  void Finish(int code);

  std::string location_;
  base::MessageLoop* loop_;
  std::FILE* out_;
  ClientSession* session_ = nullptr;
  Page page_ = Page::kIdle;
  bool started_ = false;
  bool quitting_ = false;
  int exit_code_ = kExitDisconnected;
};
