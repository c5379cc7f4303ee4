#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/client_session.h"
#include "app/connection_view.h"
#include "app/thread_impl.h"
#include "platform/base/message_loop.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/lab_journal.h"

namespace testing_support {

// A client process's threads for a bench: the UI loop (run by the caller)
// with the file and I/O threads, and the task workers started.
struct ClientThreads {
  ClientThreads();
  base::MessageLoop loop{base::MessageLoop::Type::kUI};
  ThreadImpl ui{kUiThread, &loop};
  SubThread file{kFileThread};
  SubThread io{kIoThread};
};

// A view that keeps what it was shown.
struct RecordingView : ConnectionView {
  Page page = Page::kIdle;
  std::vector<Page> pages;  // every page shown, in order
  std::vector<std::string> notices;
  std::vector<std::pair<std::string, int>> modals;
  std::vector<std::string> web_pages;
  int progress = -1;
  bool traffic_blocked = false;
  void ShowPage(Page p) override {
    page = p;
    pages.push_back(p);
  }
  Page CurrentPage() const override { return page; }
  void ShowNotice(const std::string& layout) override { notices.push_back(layout); }
  void ShowModal(const std::string& layout, int kind) override { modals.emplace_back(layout, kind); }
  void SetProgress(int percent) override { progress = percent; }
  void SetConnectedTime(const std::wstring&) override {}
  void EnableServerList(bool) override {}
  void EnableRefreshButton(bool) override {}
  void OpenWebPage(const std::string& url) override { web_pages.push_back(url); }
  void RefreshStatus() override {}
  void ShowTrafficBlocked(bool blocked) override { traffic_blocked = blocked; }
};

// The client as the product runs it (a ClientSession: activation, lists,
// templates, probes, ranking, engines, controller) against the lab, with
// what only tests add: every engine state recorded on its way to the
// controller, and a ranking that follows the list. Needs the UI loop's
// threads and the task workers running.
class LabSession : public ClientCb, public ListStateView {
 public:
  struct Transition {
    int state;
    std::string server;  // the OpenVPN engine's
    std::string protocol;
  };

  LabSession(base::MessageLoop* loop, ConnectionView* view) : loop_(loop), view_(view) {}
  ~LabSession() override;

  // Serves |server_list| and starts a session on it, whose engines are made
  // anew from the deployment settings. The nodes that answer their probe
  // rank in list order (the lab lists them with rising loads; on links this
  // fast every delay would be 0 ms and the order a toss-up). False when the
  // list or the templates did not come. An earlier session lives on, idle,
  // until this object goes: a report may still be on its way back to it.
  bool Load(LabBackend* lab, const std::string& server_list);

  // The current session's tunnel and timers stop (a test's end, a new list).
  void Stop();
  ClientSession* session() { return sessions_.back().get(); }
  ConnectionController* controller() { return session()->controller(); }
  CDataMgr* data() { return session()->data(); }
  // The current session's record.
  std::vector<int> states() const;
  std::vector<Transition> transitions;
  // Called with each new state before the controller sees it.
  std::function<void(int state)> on_state;

  // ClientCb.
  void OnStateChanged(VpnManager* source, int old_state, int new_state) override;
  void OnByteCount(int64_t bytes_in, int64_t bytes_out) override;
  // ListStateView.
  void OnListLoading() override { loaded_ = false; }
  void OnListLoaded() override { loaded_ = true; }

 private:
  base::MessageLoop* loop_;
  ConnectionView* view_;
  bool loaded_ = false;
  std::vector<std::unique_ptr<ClientSession>> sessions_;
};

// The client side of an end-to-end test: the UI loop with the file and I/O
// threads, the task workers, a clean data folder, and a lab session.
class LabClientTest : public LabTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Serves |server_list| and starts a client session on it.
  void LoadList(const std::string& server_list);
  ConnectionController* controller() { return client_->controller(); }
  bool Connected() { return controller()->engine_state() == kVpnConnected; }
  template <typename Pred>
  bool RunUntil(Pred done, int timeout_ms) {
    return RunLoopUntil(&loop_, done, timeout_ms);
  }

  base::MessageLoop loop_{base::MessageLoop::Type::kUI};
  std::unique_ptr<ThreadImpl> ui_;
  std::unique_ptr<SubThread> file_, io_;
  RecordingView view_;
  std::unique_ptr<LabSession> client_;
  std::string install_dir_;
};

}  // namespace testing_support
