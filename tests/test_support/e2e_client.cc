/*
 * Runs a real client session inside a test and takes it down so that the next test starts fresh.
 * LabSession stands between the VPN manager and the controller, recording each state before
 * passing it on. The threads and task workers must run before a session is loaded, and the tunnel
 * must stop before they do.
 */
#include "tests/test_support/e2e_client.h"

#include <filesystem>

#include "app/thread_task.h"
#include "ov/common/mainvpnmanager.h"
#include "ov/openvpn/openvpnmanager.h"
#include "platform/sys/process.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace testing_support {

namespace {

// What every answering node is given, so that the loads decide.
constexpr int32_t kEqualDelayMs = 10;

}  // namespace

LabSession::~LabSession() {
  // Cleared first, so the manager no longer reports to this object while its sessions are
  // destroyed.
  MainVpnManager::GetInstance()->set_observer(nullptr);
  sessions_.clear();
}

bool LabSession::Load(LabBackend* lab, const std::string& server_list) {
  lab->SetServerList(server_list);
  // Must come before the new session is added, since Stop acts on the last one in the list.
  Stop();
  transitions.clear();
  sessions_.push_back(std::make_unique<ClientSession>(view_, nullptr, this, MainVpnManager::GetInstance()));
  session()->Start();
  MainVpnManager::GetInstance()->set_observer(this);
  CDataMgr* catalogue = data();
  if (!RunLoopUntil(
          loop_, [&] { return loaded_ && !catalogue->free_config().template_text.empty(); }, 10000) ||
      catalogue->entries().empty()) {
    return false;
  }
  std::vector<int32_t> delays;
  for (const auto& entry : catalogue->entries()) {
    // Answering nodes get the same delay and the rest keep theirs: delays of 0 and -1 become 10
    // and -1.
    const bool answered = entry.delay >= 0 && entry.delay <= kMaxReachableDelayMs;
    delays.push_back(answered ? kEqualDelayMs : entry.delay);
  }
  catalogue->ApplyPingResults(delays);
  return true;
}

void LabSession::Stop() {
  // Before the first Load there is no session, and session() may not be called on an empty list.
  if (sessions_.empty()) return;
  controller()->ResetConnectionView();
  controller()->DisconnectTunnel();
}

void LabSession::OnStateChanged(VpnManager* source, int old_state, int new_state) {
  auto* openvpn = MainVpnManager::GetInstance()->openvpn();
  // Recorded before on_state runs, so the callback already finds this state in transitions.
  // Without an OpenVPN engine the server is empty.
  transitions.push_back({new_state, openvpn ? openvpn->server_ip() : "", source->GetProtocol()});
  if (on_state) on_state(new_state);
  controller()->OnStateChanged(source, old_state, new_state);
}

void LabSession::OnByteCount(int64_t bytes_in, int64_t bytes_out) { controller()->OnByteCount(bytes_in, bytes_out); }

std::vector<int> LabSession::states() const {
  std::vector<int> out;
  for (const auto& t : transitions) out.push_back(t.state);
  return out;
}

ClientThreads::ClientThreads() {
  file.Start();
  io.Start();
  ThreadHelp::StartTaskWorkers();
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
  client_ = std::make_unique<LabSession>(&loop_, &view_);
}

void LabClientTest::TearDown() {
  // The tunnel ends as the user would end it, the engines with it; the next
  // test's engines need the device and ports.
  client_->Stop();
  MainVpnManager::GetInstance()->Shutdown();
  sys::WaitForStoppedProcesses();
  StopTaskWorkersWhenIdle(&loop_);
  // Destroyed once the workers have stopped but while the threads still exist; those then go in
  // the reverse order of SetUp.
  client_.reset();
  io_.reset();
  file_.reset();
  ui_.reset();
  LabTest::TearDown();
}

void LabClientTest::LoadList(const std::string& server_list) {
  // A fatal failure here leaves only this helper; the calling test goes on unless it checks for
  // it.
  ASSERT_TRUE(client_->Load(&lab_, server_list)) << "the lab's catalogue did not load";
}

}  // namespace testing_support
