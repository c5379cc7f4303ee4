#include "tests/test_support/e2e_client.h"

#include <filesystem>

#include "app/thread_task.h"
#include "ov/common/mainvpnmanager.h"
#include "ov/openvpn/openvpnmanager.h"
#include "platform/sys/process.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace testing_support {

void RecordingController::OnStateChanged(VpnManager* source, int old_state, int new_state) {
  auto* openvpn = MainVpnManager::GetInstance()->openvpn();
  transitions.push_back({new_state, openvpn ? openvpn->server_ip() : "", source->GetProtocol()});
  ConnectionController::OnStateChanged(source, old_state, new_state);
}

std::vector<int> RecordingController::states() const {
  std::vector<int> out;
  for (const auto& t : transitions) out.push_back(t.state);
  return out;
}

void LabClientTest::SetUp() {
  LabTest::SetUp();
  install_dir_ = util::ToNarrow(util::GetExecutableDirectory());
  // The account stored by an earlier lab is unknown to this one.
  std::filesystem::remove_all(install_dir_ + "/data");
  std::filesystem::create_directories(install_dir_ + "/data");
  ui_ = std::make_unique<ThreadImpl>(kUiThread, &loop_);
  file_ = std::make_unique<SubThread>(kFileThread);
  io_ = std::make_unique<SubThread>(kIoThread);
  file_->Start();
  io_->Start();
  ThreadHelp::StartTaskWorkers();
}

void LabClientTest::TearDown() {
  if (controller_) controller_->DisconnectTunnel();
  MainVpnManager::GetInstance()->Shutdown();
  sys::WaitForStoppedProcesses();  // the next test's engines need the device and ports
  StopTaskWorkersWhenIdle(&loop_);
  controller_.reset();
  data_.reset();
  retired_.clear();
  retired_data_.clear();
  io_.reset();
  file_.reset();
  ui_.reset();
  LabTest::TearDown();
}

void LabClientTest::LoadList(const std::string& server_list) {
  if (controller_) {
    retired_.push_back(std::move(controller_));
    retired_data_.push_back(std::move(data_));
  }
  lab_.SetServerList(server_list);
  AccountRecord account;
  data_ = LoadLabCatalogue(&loop_, &account);
  ASSERT_TRUE(data_) << "the lab's catalogue did not load";
  controller_ = std::make_unique<RecordingController>(&view_, data_.get(), MainVpnManager::GetInstance());
  MainVpnManager::GetInstance()->set_observer(controller_.get());
  controller_->SetAccount(account.user_id, account.token, account.user_name, account.user_passwd);
}

}  // namespace testing_support
