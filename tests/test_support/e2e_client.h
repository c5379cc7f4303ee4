#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/cdatamgr.h"
#include "app/connection_controller.h"
#include "app/connection_view.h"
#include "app/thread_impl.h"
#include "platform/base/message_loop.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/lab_journal.h"

namespace testing_support {

// A view that keeps what it was shown.
struct RecordingView : ConnectionView {
  Page page = Page::kIdle;
  std::vector<std::string> notices;
  std::vector<std::pair<std::string, int>> modals;
  std::vector<std::string> web_pages;
  int progress = -1;
  void ShowPage(Page p) override { page = p; }
  Page CurrentPage() const override { return page; }
  void ShowNotice(const std::string& layout) override { notices.push_back(layout); }
  void ShowModal(const std::string& layout, int kind) override { modals.emplace_back(layout, kind); }
  void SetProgress(int percent) override { progress = percent; }
  void SetConnectedTime(const std::wstring&) override {}
  void EnableServerList(bool) override {}
  void EnableRefreshButton(bool) override {}
  void OpenWebPage(const std::string& url) override { web_pages.push_back(url); }
  void RefreshStatus() override {}
};

// Records every state the active engine reports, with the OpenVPN engine's
// server address and the engine's protocol.
class RecordingController : public ConnectionController {
 public:
  using ConnectionController::ConnectionController;
  struct Transition {
    int state;
    std::string server;
    std::string protocol;
  };
  void OnStateChanged(VpnManager* source, int old_state, int new_state) override;
  std::vector<int> states() const;
  std::vector<Transition> transitions;
};

// The client side of an end-to-end test: the UI loop with the file and I/O
// threads, the task workers, a clean data folder, and the controller of a
// catalogue loaded from the lab.
class LabClientTest : public LabTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Serves |server_list|, loads the catalogue and makes a controller for it;
  // an earlier controller lives on until the end (its report may still be on
  // its way back).
  void LoadList(const std::string& server_list);
  bool Connected() const { return controller_->engine_state() == kVpnConnected; }
  template <typename Pred>
  bool RunUntil(Pred done, int timeout_ms) {
    return RunLoopUntil(&loop_, done, timeout_ms);
  }

  base::MessageLoop loop_{base::MessageLoop::Type::kUI};
  std::unique_ptr<ThreadImpl> ui_;
  std::unique_ptr<SubThread> file_, io_;
  std::unique_ptr<CDataMgr> data_;
  RecordingView view_;
  std::unique_ptr<RecordingController> controller_;
  std::string install_dir_;

 private:
  std::vector<std::unique_ptr<RecordingController>> retired_;
  std::vector<std::unique_ptr<CDataMgr>> retired_data_;
};

}  // namespace testing_support
