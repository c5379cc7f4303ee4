// The controller with the IKEv2 engine against the lab's strongSwan
// responder (node 2), through the client's own charon daemon.
#include <gtest/gtest.h>

#include <json/json.h>
#include <signal.h>
#include <algorithm>

#include <filesystem>
#include <fstream>

#include "app/cdatamgr.h"
#include "app/connection_controller.h"
#include "app/deploy_settings.h"
#include "app/thread/report_connect_task.h"
#include "app/thread_impl.h"
#include "app/thread_task.h"
#include "ov/common/mainvpnmanager.h"
#include "ov/ipsec_glue/ipsecmanager.h"
#include "ov/openvpn/tap_adapter.h"
#include "platform/base/message_loop.h"
#include "platform/compat/ras.h"
#include "platform/compat/registry.h"
#include "tests/test_support/e2e_client.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/lab_journal.h"
#include "tests/test_support/process_runner.h"
#include "util/json_text.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

using testing_support::LabNode;
using testing_support::LabServerList;
using testing_support::RunProgram;

class Ikev2E2e : public testing_support::LabClientTest {
 protected:
  void SetUp() override {
    LabClientTest::SetUp();
    lab_state_ = std::getenv("CORVEX_LAB_STATE");
    DeploySettings settings = GetDeploySettings();
    settings.vici_socket = lab_state_ + "/client-charon/charon.vici";
    SetDeploySettings(settings);
    // The lab's servers are certified by the lab CA: the data folder's
    // ca.cert.pem takes the place of the built-in one.
    std::filesystem::copy_file(lab_.ca_file(), install_dir_ + "/data/ca.cert.pem");
  }

  void TearDown() override {
    const std::string socket = GetDeploySettings().vici_socket;
    LabClientTest::TearDown();
    sys::ras::Service::Get()->WaitForHangUps();  // hang-ups finish off the UI thread
    // Nothing of the dial stays: no SA in the daemon, no virtual address,
    // no route of charon's table.
    const auto sas = RunProgram({"/usr/sbin/swanctl", "--list-sas", "--uri", "unix://" + socket});
    EXPECT_EQ(sas.out.find("ESTABLISHED"), std::string::npos) << sas.out;
    EXPECT_EQ(RunProgram({"/usr/sbin/ip", "-4", "addr"}).out.find("10.10.2."), std::string::npos);
    EXPECT_EQ(RunProgram({"/usr/sbin/ip", "route", "show", "table", "220"}).out, "");
  }

  // The session makes the engine, which reads the deployment (socket, CA).
  void Load(const std::vector<int>& nodes) { LoadList(LabServerList(nodes, "[1]")); }

  IpsecManager* Engine() { return static_cast<IpsecManager*>(MainVpnManager::GetInstance()->GetActiveManager()); }

  std::string lab_state_;
};

TEST_F(Ikev2E2e, ConnectsCarriesTrafficAndDisconnects) {
  ASSERT_NO_FATAL_FAILURE(Load({2}));
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return controller()->engine_state() == kVpnConnected; }, 30000))
      << "error " << (Engine() ? Engine()->GetErrorCode() : -1);
  EXPECT_EQ(RunProgram({"/bin/ping", "-c", "1", "-W", "2", "10.99.2.1"}).status, 0);
  EXPECT_TRUE(sys::HasRootCertificate(Engine()->ca_pem()));
  EXPECT_EQ(sys::RegGetDword("SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters", "NegotiateDH2048_AES256"), 1u);
  ASSERT_TRUE(RunUntil([&] { return !lab_.JournalFor(kReportPath).empty(); }, 10000));
  Json::Value report;
  ParseJsonText(lab_.JournalFor(kReportPath).back()["body"].asString(), &report);
  EXPECT_EQ(report["protocol"].asString(), "ikev2");
  EXPECT_EQ(report["host"].asString(), LabNode(2));
  EXPECT_EQ(report["port"].asInt(), 0);

  controller()->OnUserDisconnect();
  ASSERT_TRUE(RunUntil([&] { return client_->states().size() >= 4; }, 10000));
  EXPECT_EQ(client_->states(), (std::vector<int>{1, 2, 4, 5}));
  sys::ras::Service::Get()->WaitForHangUps();
  EXPECT_NE(RunProgram({"/bin/ping", "-c", "1", "-W", "1", "10.99.2.1"}).status, 0);
}

TEST_F(Ikev2E2e, WrongPasswordFailsWith691ThenTheNextNode) {
  DeploySettings settings = GetDeploySettings();
  settings.ikev2_credential = "AAAAAAAAAAAAAAAAAAAAAA==";
  SetDeploySettings(settings);
  RunTapInstaller(install_dir_);  // the next node is an OpenVPN one
  // The node choice alternates protocols from the node picked last (the
  // first of the list): the IKEv2 node comes first, then the OpenVPN one.
  ASSERT_NO_FATAL_FAILURE(Load({1, 2}));
  MainVpnManager::GetInstance()->SetType(kVpnIkev2);
  IpsecManager* ipsec = Engine();  // the fall-through makes OpenVPN the active engine
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return controller()->engine_state() == kVpnConnected; }, 30000));
  EXPECT_EQ(client_->states(), (std::vector<int>{1, 3, 1, 2}));
  EXPECT_EQ(ipsec->GetErrorCode(), sys::ras::kErrorAuthentication);
  EXPECT_EQ(client_->transitions.back().protocol, "udp");
}

TEST_F(Ikev2E2e, ServerDeletingTheConnectionIsReconnected) {
  ASSERT_NO_FATAL_FAILURE(Load({2}));
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return controller()->engine_state() == kVpnConnected; }, 30000));
  const std::string responder = lab_state_ + "/nodes/n2-charon/charon.vici";
  // The responder's control socket is a file: reachable from this namespace.
  RunProgram({"/usr/sbin/swanctl", "--terminate", "--ike", "rw", "--uri", "unix://" + responder});
  ASSERT_TRUE(RunUntil([&] { return client_->states().size() >= 3; }, 10000));
  EXPECT_EQ(client_->states()[2], kVpnDisconnected);
  EXPECT_NE(std::find(view_.pages.begin(), view_.pages.end(), ConnectionView::Page::kReconnecting), view_.pages.end());
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 30000));
  EXPECT_EQ(client_->states(), (std::vector<int>{1, 2, 5, 1, 2}));
  controller()->OnUserDisconnect();
}

// The client's daemon stops answering while connected: the client gives the
// dial up and hangs it up, so the tunnel does not come back unseen behind an
// idle page when the daemon resumes.
TEST_F(Ikev2E2e, AFrozenDaemonIsHungUpNotLeftBehindAnIdlePage) {
  ASSERT_NO_FATAL_FAILURE(Load({2}));
  controller()->SetAutoReconnect(false);
  controller()->SetProtection(ProtectionMode::kOff, true);
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return controller()->engine_state() == kVpnConnected; }, 30000));
  testing_support::StoppedProcess charon(lab_state_ + "/client-charon/charon.pid");
  ASSERT_TRUE(charon.stopped());
  ASSERT_TRUE(RunUntil([&] { return controller()->engine_state() == kVpnDisconnected; }, 30000));
  charon.Resume();
  const std::string socket = GetDeploySettings().vici_socket;
  EXPECT_TRUE(RunUntil(
      [&] {
        return RunProgram({"/usr/sbin/swanctl", "--list-sas", "--uri", "unix://" + socket}).out.find("ESTABLISHED") ==
               std::string::npos;
      },
      15000));
  EXPECT_NE(RunProgram({"/bin/ping", "-c", "1", "-W", "1", "10.99.2.1"}).status, 0);
}

// The server stops answering while connected (gone, its link cut): its
// silence to charon's liveness checks is noticed long before charon would
// give up (within 15 s), the dial is hung up, and the connection comes back
// once the server does.
TEST_F(Ikev2E2e, AServerThatStopsAnsweringIsNoticedAndReconnectedWhenBack) {
  ASSERT_NO_FATAL_FAILURE(Load({2}));
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return controller()->engine_state() == kVpnConnected; }, 30000));
  {
    const testing_support::StoppedProcess responder(lab_state_ + "/nodes/n2-charon/charon.pid");
    ASSERT_TRUE(responder.stopped());
    // charon alone would retransmit its check for close to three minutes.
    ASSERT_TRUE(RunUntil([&] { return view_.page == ConnectionView::Page::kReconnecting; }, 15000));
    EXPECT_EQ(client_->states()[2], kVpnDisconnected);
    RunUntil([] { return false; }, 5000);  // gone a while: rounds fail meanwhile
  }
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 45000));
  EXPECT_EQ(client_->states().back(), kVpnConnected);
  controller()->OnUserDisconnect();
}

// IKEv2 at an address where nothing answers: the engine's 30-second time-out
// ends the attempt (charon alone would retransmit for minutes).
TEST_F(Ikev2E2e, ASilentServerFailsAtTheConnectingTimeOut) {
  std::string list = LabServerList({2}, "[1]");
  const size_t at = list.find(LabNode(2));
  list.replace(at, LabNode(2).size(), LabNode(5));
  ASSERT_NO_FATAL_FAILURE(LoadList(list));
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return !view_.notices.empty(); }, 45000));
  EXPECT_EQ(client_->states(), (std::vector<int>{1, 3}));
}

TEST_F(Ikev2E2e, UnreachableDaemonFailsWith711) {
  DeploySettings settings = GetDeploySettings();
  settings.vici_socket = lab_state_ + "/no-such-daemon.vici";
  SetDeploySettings(settings);
  ASSERT_NO_FATAL_FAILURE(Load({2}));
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return !view_.notices.empty(); }, 30000));
  EXPECT_EQ(client_->states(), (std::vector<int>{1, 3}));
  EXPECT_EQ(Engine()->GetErrorCode(), sys::ras::kErrorServiceUnavailable);
}

// A data-folder CA file that holds no certificate authenticates no server:
// the dial fails as "server not authenticated" and nothing stays loaded.
TEST_F(Ikev2E2e, CaFileThatIsNotPemFailsWith13801) {
  std::ofstream(install_dir_ + "/data/ca.cert.pem", std::ios::trunc) << "this is not a certificate\n";
  ASSERT_NO_FATAL_FAILURE(Load({2}));
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return !view_.notices.empty(); }, 30000));
  EXPECT_EQ(client_->states(), (std::vector<int>{1, 3}));
  EXPECT_EQ(Engine()->GetErrorCode(), sys::ras::kErrorServerNotAuthenticated);
  EXPECT_FALSE(sys::HasRootCertificate(Engine()->ca_pem()));
}

}  // namespace
