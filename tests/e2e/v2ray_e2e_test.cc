// The controller with the real V2Ray core against the lab's V2Ray nodes, and
// the system proxy (GSettings, keyfile backend) following the connection.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/cdatamgr.h"
#include "app/connection_controller.h"
#include "app/deploy_settings.h"
#include "app/thread/report_connect_task.h"
#include "app/thread_impl.h"
#include "app/thread_task.h"
#include "app/winsysproxy.h"
#include "ov/common/mainvpnmanager.h"
#include "ov/v2ray_glue/v2ray_core.h"
#include "platform/base/message_loop.h"
#include "platform/sys/curl_library.h"
#include "platform/sys/process.h"
#include "tests/test_support/e2e_client.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/lab_journal.h"
#include "tests/test_support/lab_network.h"
#include "tests/test_support/process_runner.h"
#include "util/json_text.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

using testing_support::LabServerList;

size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// GET through the core's HTTP inbound; the body, empty on failure.
std::string FetchThroughProxy(const std::string& url) {
  const sys::CurlEasy curl;
  std::string body;
  curl.Set(CURLOPT_URL, url.c_str());
  curl.Set(CURLOPT_PROXY, "http://127.0.0.1:8892");
  curl.Set(CURLOPT_TIMEOUT, 5L);
  curl.Set(CURLOPT_WRITEFUNCTION, Append);
  curl.Set(CURLOPT_WRITEDATA, &body);
  return curl.Perform() == CURLE_OK ? body : std::string();
}

class V2rayE2e : public testing_support::LabClientTest {
 protected:
  void SetUp() override {
    LabClientTest::SetUp();
    setenv("SSL_CERT_FILE", lab_.ca_file().c_str(), 1);  // the core trusts the lab CA
    // The deployment as installed: its check fetches each node's own web port.
    DeploySettings settings = GetDeploySettings();
    std::ifstream installed(install_dir_ + "/deploy.json");
    std::stringstream text;
    text << installed.rdbuf();
    ASSERT_TRUE(settings.MergeJson(text.str()));
    ASSERT_EQ(settings.v2ray_check_url, "http://127.0.0.1/");
    SetDeploySettings(settings);
  }

  void TearDown() override {
    LabClientTest::TearDown();
    const std::string core = install_dir_ + "/core/v2ray";
    EXPECT_TRUE(sys::FindEngineProcesses({core, std::filesystem::canonical(core).string()}).empty());
    EXPECT_NE(QueryV2rayProxy(), kProxyOurs);
  }

  void Load(const std::vector<int>& nodes) { LoadList(LabServerList(nodes, "[1]")); }
};

TEST_F(V2rayE2e, SocksAndVmessNodesCarryPagesThroughTheSystemProxy) {
  for (int node : {6, 7, 8}) {
    SCOPED_TRACE("node " + std::to_string(node));
    ASSERT_NO_FATAL_FAILURE(Load({node}));
    controller()->StartUserConnection(true);
    ASSERT_TRUE(RunUntil([&] { return Connected(); }, 30000));
    EXPECT_EQ(FetchThroughProxy("http://127.0.0.1/"), "corvex lab node " + std::to_string(node) + "\n");
    EXPECT_EQ(QueryV2rayProxy(), kProxyOurs);
    ASSERT_TRUE(RunUntil([&] { return !lab_.JournalFor(kReportPath).empty(); }, 10000));
    Json::Value report;
    ParseJsonText(lab_.JournalFor(kReportPath).back()["body"].asString(), &report);
    EXPECT_EQ(report["protocol"].asString(), "v2ray");
    EXPECT_EQ(report["host"].asString(), testing_support::LabNode(node));

    controller()->OnUserDisconnect();
    EXPECT_EQ(client_->states(), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(QueryV2rayProxy(), kProxyNone);
    // The core is stopped without the window waiting for it: it may answer
    // for a moment after the disconnect (the system proxy is already gone).
    EXPECT_TRUE(RunUntil([&] { return FetchThroughProxy("http://127.0.0.1/").empty(); }, 5000));
  }
}

// V2Ray is a proxy, not a tunnel: the protection lets its core reach the
// server (here without the local network, where the lab's nodes are); with
// "always", programs that do not use the proxy have no way out, with
// "on_drop" they go their own way once it is connected.
TEST_F(V2rayE2e, TheProtectionLetsTheCoreThroughAndAlwaysLeavesOtherProgramsNoWayOut) {
  ASSERT_NO_FATAL_FAILURE(Load({7}));
  for (const ProtectionMode mode : {ProtectionMode::kAlways, ProtectionMode::kOnDrop}) {
    SCOPED_TRACE(ProtectionModeName(mode));
    controller()->SetProtection(mode, /*allow_lan=*/false);
    controller()->StartUserConnection(true);
    ASSERT_TRUE(RunUntil([&] { return Connected(); }, 30000));
    EXPECT_EQ(FetchThroughProxy("http://127.0.0.1/"), "corvex lab node 7\n");
    EXPECT_EQ(testing_support::Reachable(testing_support::kOutside), mode == ProtectionMode::kOnDrop);
    controller()->OnUserDisconnect();
  }
  controller()->SetProtection(ProtectionMode::kOnDrop, true);
  EXPECT_TRUE(testing_support::Reachable(testing_support::kOutside));
  EXPECT_EQ(testing_support::NetworkLeftovers(), "");
}

// A core slow to end (here: stopped until it is killed) holds the next one
// back; its pipes closing at last are its own end, not the failure of the
// connection that waited for it.
TEST_F(V2rayE2e, ACoreSlowToEndDoesNotFailTheNextConnection) {
  ASSERT_NO_FATAL_FAILURE(Load({6}));
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 30000));
  const pid_t core = V2RayCore::GetInstance()->process();
  ASSERT_GT(core, 0);
  kill(core, SIGSTOP);
  controller()->OnUserDisconnect();
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 30000));
  EXPECT_NE(V2RayCore::GetInstance()->process(), core);
  EXPECT_EQ(FetchThroughProxy("http://127.0.0.1/"), "corvex lab node 6\n");
  controller()->OnUserDisconnect();
}

// With reconnecting off, the lost core's proxy setting goes with it.
TEST_F(V2rayE2e, CoreKilledWhileConnectedResetsTheProxy) {
  ASSERT_NO_FATAL_FAILURE(Load({6}));
  controller()->SetAutoReconnect(false);
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 30000));
  ASSERT_GT(V2RayCore::GetInstance()->process(), 0);
  kill(V2RayCore::GetInstance()->process(), SIGKILL);
  ASSERT_TRUE(RunUntil([&] { return controller()->engine_state() == kVpnDisconnected; }, 10000));
  EXPECT_EQ(client_->states(), (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(QueryV2rayProxy(), kProxyNone);
  EXPECT_EQ(view_.page, ConnectionView::Page::kIdle);
}

// The node stops answering while connected (gone, its link cut): the core
// runs on and says nothing; the check through it, asked again while
// connected, finds the tunnel lost. While it is brought back the system
// proxy stays on the core's port (programs find nothing there rather than
// the open link); the node back, the connection is too.
TEST_F(V2rayE2e, ANodeThatStopsAnsweringIsNoticedAndReconnectedWhenBack) {
  ASSERT_NO_FATAL_FAILURE(Load({6}));
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 30000));
  {
    const testing_support::StoppedProcess node(std::string(std::getenv("CORVEX_LAB_STATE")) + "/nodes/n6-v2ray.pid");
    ASSERT_TRUE(node.stopped());
    ASSERT_TRUE(RunUntil([&] { return view_.page == ConnectionView::Page::kReconnecting; }, 20000));
    EXPECT_EQ(client_->states()[2], kVpnDisconnected);
    EXPECT_EQ(QueryV2rayProxy(), kProxyOurs);
  }
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 45000));
  EXPECT_EQ(QueryV2rayProxy(), kProxyOurs);
  controller()->OnUserDisconnect();
  EXPECT_EQ(QueryV2rayProxy(), kProxyNone);
}

TEST_F(V2rayE2e, AnOccupiedLocalPortFailsTheAttempt) {
  const int blocker = socket(AF_INET, SOCK_STREAM, 0);
  // Connections of earlier tests through the core may linger in TIME-WAIT
  // on the port; they stop a bind only without this (the core sets it too).
  const int reuse = 1;
  setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8892);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(blocker, 4), 0);
  ASSERT_NO_FATAL_FAILURE(Load({6}));
  controller()->StartUserConnection(true);
  const bool failed = RunUntil([&] { return !view_.notices.empty(); }, 15000);
  close(blocker);
  ASSERT_TRUE(failed);
  EXPECT_EQ(view_.notices.back(), "connect_failed_dlg.xml");
  EXPECT_EQ(client_->states().front(), kVpnConnecting);
  EXPECT_EQ(client_->states().at(1), kVpnConnectFailed);
}

// The core says it is running as soon as its local port listens, node or
// no node: the attempt only counts once a page came through.
TEST_F(V2rayE2e, ANodeThatDoesNotAnswerIsNotReportedConnected) {
  ASSERT_NO_FATAL_FAILURE(Load({9}));
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return !view_.notices.empty(); }, 45000));
  EXPECT_EQ(client_->states(), (std::vector<int>{1, 3}));
  EXPECT_EQ(view_.notices.back(), "connect_failed_dlg.xml");
}

// The user's own proxy is lent to the connection, not taken: it is back,
// host, port and ignore-hosts, once the connection ends.
TEST_F(V2rayE2e, TheUsersManualProxyComesBackAfterTheConnection) {
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  GSettings* http = g_settings_get_child(proxy, "http");
  const char* ignore[] = {"*.corp.example", "10.0.0.0/8", nullptr};
  g_settings_set_strv(proxy, "ignore-hosts", ignore);
  g_settings_set_string(http, "host", "proxy.corp.example");
  g_settings_set_int(http, "port", 3128);
  g_settings_set_string(proxy, "mode", "manual");
  g_settings_sync();
  ASSERT_EQ(QueryV2rayProxy(), kProxyOther);

  ASSERT_NO_FATAL_FAILURE(Load({6}));
  controller()->StartUserConnection(true);
  const bool connected = RunUntil([&] { return Connected(); }, 30000);
  EXPECT_TRUE(connected);
  EXPECT_EQ(QueryV2rayProxy(), kProxyOurs);
  controller()->OnUserDisconnect();

  gchar* mode = g_settings_get_string(proxy, "mode");
  gchar* host = g_settings_get_string(http, "host");
  gchar** hosts = g_settings_get_strv(proxy, "ignore-hosts");
  EXPECT_STREQ(mode, "manual");
  EXPECT_STREQ(host, "proxy.corp.example");
  EXPECT_EQ(g_settings_get_int(http, "port"), 3128);
  ASSERT_TRUE(hosts[0] && hosts[1] && !hosts[2]);
  EXPECT_STREQ(hosts[0], "*.corp.example");
  EXPECT_STREQ(hosts[1], "10.0.0.0/8");
  g_free(mode);
  g_free(host);
  g_strfreev(hosts);
  for (const char* key : {"mode", "ignore-hosts"}) g_settings_reset(proxy, key);
  for (const char* key : {"host", "port"}) g_settings_reset(http, key);
  g_settings_sync();
  g_object_unref(http);
  g_object_unref(proxy);
}

}  // namespace
