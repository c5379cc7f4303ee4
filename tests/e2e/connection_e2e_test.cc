// The connection controller against the real lab: backend, OpenVPN nodes in
// their own namespaces, the real openvpn behind Driver32/vpncore, and the
// tunnel device made by the installer script.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "app/app_settings.h"
#include "app/cdatamgr.h"
#include "app/connection_controller.h"
#include "app/switches.h"
#include "app/thread/report_connect_task.h"
#include "app/thread_impl.h"
#include "app/thread_task.h"
#include "ov/common/mainvpnmanager.h"
#include "ov/openvpn/openvpnmanager.h"
#include "ov/openvpn/tap_adapter.h"
#include "platform/base/message_loop.h"
#include "platform/sys/net_adapters.h"
#include "platform/sys/process.h"
#include "platform/sys/run_dir.h"
#include "tests/test_support/e2e_client.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/lab_journal.h"
#include "tests/test_support/process_runner.h"
#include "util/json_text.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

using testing_support::LabBackend;
using testing_support::RunProgram;

using testing_support::LabNode;
using testing_support::LabServerList;

class ConnectionE2e : public testing_support::LabClientTest {
 protected:
  // Connects to node 1 over OpenVPN, sends the engine |signal| and expects
  // the tunnel reported lost within |within_ms|, the engine gone, and the
  // connection brought back through a new one within |back_within_ms|.
  void ConnectThenSignalTheEngine(int signal, int within_ms, int back_within_ms) {
    ASSERT_NO_FATAL_FAILURE(InstallTap());
    ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({1}, "[1]")));
    controller()->StartUserConnection(true);
    ASSERT_TRUE(RunUntil([&] { return Connected(); }, 30000));
    const pid_t pid = MainVpnManager::GetInstance()->openvpn()->process();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, signal), 0);
    ASSERT_TRUE(RunUntil([&] { return client_->states().size() >= 3; }, within_ms));
    EXPECT_EQ(client_->states()[2], kVpnDisconnected);
    EXPECT_EQ(view_.page, ConnectionView::Page::kReconnecting);
    EXPECT_TRUE(RunUntil([&] { return kill(pid, 0) != 0; }, 5000));  // not left behind, stopped or not
    ASSERT_TRUE(RunUntil([&] { return Connected(); }, back_within_ms));
    EXPECT_EQ(client_->states(), (std::vector<int>{1, 2, 5, 1, 2}));
    EXPECT_NE(MainVpnManager::GetInstance()->openvpn()->process(), pid);
    EXPECT_TRUE(PingThroughTunnel());
    controller()->OnUserDisconnect();
  }

  void TearDown() override {
    LabClientTest::TearDown();
    // Nothing of the engine may outlive it.
    EXPECT_TRUE(sys::FindEngineProcesses({install_dir_ + "/Driver32/vpncore", "/usr/sbin/openvpn"}).empty());
    // No configuration outlives its attempt.
    std::error_code ec;
    for (const auto& f : std::filesystem::recursive_directory_iterator(sys::ProcessRunDirectory(), ec)) {
      EXPECT_NE(f.path().filename(), "client.ovpn.tmp") << f.path();
    }
    if (auto tap = TapDevice()) {
      EXPECT_TRUE(tap->ipv4.empty()) << tap->name << " kept " << tap->ipv4;
      EXPECT_EQ(tap->status, sys::OperStatus::kDown);
    }
  }

  static std::optional<sys::NetAdapter> TapDevice() {
    std::vector<sys::NetAdapter> adapters;
    sys::ListNetAdapters(&adapters);
    for (const auto& a : adapters) {
      if (a.description == kTapDescription) return a;
    }
    return std::nullopt;
  }

  void InstallTap() {
    RunTapInstaller(install_dir_);
    ASSERT_TRUE(TapDevice().has_value());
  }

  static void RemoveTap() {
    if (auto tap = TapDevice()) RunProgram({"/usr/sbin/ip", "link", "del", tap->name});
  }

  std::vector<Json::Value> Reports() { return lab_.JournalFor(kReportPath); }

  // The connection reports, each with its decrypted body parsed.
  std::vector<Json::Value> ReportBodies() {
    std::vector<Json::Value> out;
    for (const auto& r : Reports()) {
      Json::Value body;
      ParseJsonText(r["body"].asString(), &body);
      out.push_back(body);
    }
    return out;
  }

  // A packet through the tunnel: the node's own tunnel address.
  bool PingThroughTunnel() {
    auto tap = TapDevice();
    if (!tap || tap->ipv4.empty()) return false;
    std::string gateway = tap->ipv4.substr(0, tap->ipv4.rfind('.')) + ".1";
    return RunProgram({"/bin/ping", "-c", "1", "-W", "2", "-I", tap->name, gateway}).status == 0;
  }
};

TEST_F(ConnectionE2e, ConnectsOverUdpCarriesTrafficAndDisconnects) {
  ASSERT_NO_FATAL_FAILURE(InstallTap());
  ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({1}, "[1]")));
  // The list names its template with a tag of the content (this lab's CA).
  EXPECT_EQ(client_->data()->free_config().template_id.rfind("lab-free.", 0), 0u)
      << client_->data()->free_config().template_id;
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 30000)) << "states: " << client_->states().size();
  EXPECT_EQ(view_.page, ConnectionView::Page::kConnected);
  EXPECT_EQ(client_->transitions.back().protocol, "udp");
  EXPECT_TRUE(PingThroughTunnel());
  EXPECT_TRUE(RunUntil([&] { return controller()->last_bytes_in() > 0; }, 5000));
  ASSERT_TRUE(RunUntil([&] { return Reports().size() == 1; }, 10000));

  controller()->OnUserDisconnect();
  EXPECT_EQ(client_->states(), (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(view_.page, ConnectionView::Page::kIdle);
  const auto reports = ReportBodies();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["host"].asString(), LabNode(1));
  EXPECT_EQ(reports[0]["protocol"].asString(), "udp");
  EXPECT_EQ(reports[0]["port"].asInt(), 1194);
  EXPECT_GT(reports[0]["conn_time"].asInt(), 0);
  EXPECT_EQ(reports[0]["conn_sid"].asString(), CDataMgr::CurrentConnectionId());
}

TEST_F(ConnectionE2e, ConnectsOverTcpWithThePlainUserName) {
  ASSERT_NO_FATAL_FAILURE(InstallTap());
  ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({1}, "[2]")));
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 30000));
  EXPECT_EQ(client_->transitions.back().protocol, "tcp");
  EXPECT_TRUE(PingThroughTunnel());
  controller()->OnUserDisconnect();
  EXPECT_EQ(client_->states(), (std::vector<int>{1, 2, 4, 5}));
  ASSERT_TRUE(RunUntil([&] { return Reports().size() == 1; }, 10000));
  EXPECT_EQ(ReportBodies()[0]["port"].asInt(), 443);
}

TEST_F(ConnectionE2e, RefusedCredentialsFallThroughToTheNextNode) {
  ASSERT_NO_FATAL_FAILURE(InstallTap());
  ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({4, 1}, "[1]")));
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 40000));
  ASSERT_GE(client_->transitions.size(), 3u);
  EXPECT_EQ(client_->transitions[0].server, LabNode(4));
  EXPECT_EQ(client_->transitions[1].state, kVpnConnectFailed);
  EXPECT_EQ(client_->transitions.back().server, LabNode(1));
  ASSERT_TRUE(RunUntil([&] { return Reports().size() == 2; }, 10000));
  const auto reports = ReportBodies();
  EXPECT_LT(reports[0]["conn_time"].asInt(), 0);  // the refused attempt
  EXPECT_GT(reports[1]["conn_time"].asInt(), 0);
}

TEST_F(ConnectionE2e, DeadNodeFallsThroughToTheNextNode) {
  ASSERT_NO_FATAL_FAILURE(InstallTap());
  ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({5, 1}, "[1]")));
  controller()->StartUserConnection(true);
  // The dead node is given up after the engine's 30-second time-out.
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 60000));
  EXPECT_EQ(client_->transitions.front().server, LabNode(5));
  EXPECT_EQ(client_->transitions.back().server, LabNode(1));
  EXPECT_EQ(view_.page, ConnectionView::Page::kConnected);
}

TEST_F(ConnectionE2e, AKilledEngineIsReconnected) {
  ASSERT_NO_FATAL_FAILURE(ConnectThenSignalTheEngine(SIGKILL, 10000, 20000));
}

// A frozen engine (stopped, not dead) keeps its tunnel device and its pipes:
// only its silence on the management channel tells. It is ended and the
// connection brought back.
TEST_F(ConnectionE2e, AFrozenEngineIsEndedAndReconnected) {
  ASSERT_NO_FATAL_FAILURE(ConnectThenSignalTheEngine(SIGSTOP, 20000, 20000));
}

// With reconnecting off a loss is said as a failure, never silently idle.
TEST_F(ConnectionE2e, WithReconnectingOffALossIsSaid) {
  ASSERT_NO_FATAL_FAILURE(InstallTap());
  ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({1}, "[1]")));
  controller()->SetAutoReconnect(false);
  controller()->SetProtection(ProtectionMode::kOff, true);
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 30000));
  ASSERT_EQ(kill(MainVpnManager::GetInstance()->openvpn()->process(), SIGKILL), 0);
  ASSERT_TRUE(RunUntil([&] { return controller()->engine_state() == kVpnDisconnected; }, 10000));
  EXPECT_EQ(view_.page, ConnectionView::Page::kIdle);
  EXPECT_EQ(view_.notices.back(), "connect_failed_dlg.xml");
  RunUntil([] { return false; }, 1500);
  EXPECT_EQ(client_->states(), (std::vector<int>{1, 2, 5}));  // and nothing tried again
  RunTapUpdateOne(install_dir_);                              // the killed engine's address
}

TEST_F(ConnectionE2e, MissingTunnelDeviceIsInstalledAndTheConnectionResumes) {
  RemoveTap();
  ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({1}, "[1]")));
  controller()->StartUserConnection(true);
  ASSERT_EQ(view_.modals.size(), 1u);
  EXPECT_EQ(view_.modals[0], std::make_pair(std::string("tap_windows_ins.xml"), 7));
  EXPECT_EQ(view_.page, ConnectionView::Page::kIdle);
  controller()->OnModalOk(7);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 30000));
  EXPECT_TRUE(TapDevice().has_value());
  controller()->OnUserDisconnect();
}

TEST_F(ConnectionE2e, TestProtocolIpReplacesEveryChosenServer) {
  ASSERT_NO_FATAL_FAILURE(InstallTap());
  LoadList(LabServerList({4}, "[1]"));  // the refusing node is the only one listed
  g_test_protocol_ip = LabNode(1);
  controller()->StartUserConnection(true);
  const bool connected = RunUntil([&] { return Connected(); }, 30000);
  g_test_protocol_ip.clear();
  ASSERT_TRUE(connected);
  EXPECT_EQ(client_->transitions.front().server, LabNode(1));
}

TEST_F(ConnectionE2e, NodeTestModeVisitsEveryServerAndWritesTheResults) {
  ASSERT_NO_FATAL_FAILURE(InstallTap());
  ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({1, 3}, "[1]")));
  g_test_all_node = true;
  controller()->StartUserConnection(true);
  // Each connected server is left after 20 seconds for the next one.
  const bool finished = RunUntil([&] { return view_.notices.size() == 3; }, 70000);
  g_test_all_node = false;
  ASSERT_TRUE(finished);
  EXPECT_EQ(view_.notices.back(), "connect_failed_dlg.xml");  // nothing left to try
  std::vector<std::string> results;
  for (const auto& [tick, result] : controller()->node_test_results()) results.push_back(result);
  EXPECT_EQ(results, (std::vector<std::string>{LabNode(1) + ":0_succ", LabNode(3) + ":0_succ"}));
  EXPECT_EQ(view_.page, ConnectionView::Page::kIdle);
}

// Nothing the backend sends becomes a directive of its own: a host that
// carries directives and a template with a quoted "up" are refused before
// anything runs, and the command they carry never runs.
TEST_F(ConnectionE2e, InjectedDirectivesAreRefusedBeforeAnythingRuns) {
  ASSERT_NO_FATAL_FAILURE(InstallTap());
  const std::string marker = install_dir_ + "/injected-marker";
  const std::string command = "\"/usr/bin/touch " + marker + "\"";
  std::ofstream(CORVEX_LAB_STATE "/templates/lab-quoted-up")
      << "client\ndev tun\nauth-user-pass\nscript-security 2\n\"up\" " << command << "\n";
  struct Case {
    const char* what;
    std::string host;
    std::string template_id;
  } cases[] = {
      {"a host with directives", LabNode(1) + "\nscript-security 2\nup " + command, "lab-free"},
      {"a template with a quoted up", LabNode(1), "lab-quoted-up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json::Value list;
    ASSERT_TRUE(ParseJsonText(LabServerList({1}, "[1]"), &list));
    list["DEFAULT"]["servers"][0]["host_ip"] = c.host;
    list["DEFAULT"]["config"]["openvpn"]["prior_ports"]["template_id"] = c.template_id;
    view_.notices.clear();
    ASSERT_NO_FATAL_FAILURE(LoadList(CompactJson(list)));
    controller()->StartUserConnection(true);
    ASSERT_TRUE(RunUntil([&] { return !view_.notices.empty(); }, 30000));
    EXPECT_EQ(view_.notices.back(), "connect_failed_dlg.xml");
    EXPECT_EQ(client_->states().front(), kVpnConnecting);
    EXPECT_EQ(client_->states().at(1), kVpnConnectFailed);
    EXPECT_TRUE(sys::FindEngineProcesses({install_dir_ + "/Driver32/vpncore", "/usr/sbin/openvpn"}).empty());
  }
  usleep(500 * 1000);
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove(CORVEX_LAB_STATE "/templates/lab-quoted-up");
}

}  // namespace
