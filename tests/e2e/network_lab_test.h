#pragma once
// The e2e lab around a client of the test's own process: the open link's
// resolver and reachability checked before and after each test, and a
// packet filter table of the machine's own that no test may change.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/connection_controller.h"
#include "app/deploy_settings.h"
#include "ov/openvpn/tap_adapter.h"
#include "platform/sys/process.h"
#include "tests/test_support/e2e_client.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/lab_network.h"
#include "tests/test_support/process_runner.h"

namespace testing_support {

class NetworkLabTest : public LabClientTest {
 protected:
  // A table of the machine's own, with a drop of its own, which ours
  // never touches nor overrides.
  static constexpr char kUsersTable[] =
      "table inet users { chain out { type filter hook output priority 10; ip daddr 10.77.5.77 drop; }; }\n";
  static constexpr char kUsersDropped[] = "10.77.5.77";

  void SetUp() override {
    LabClientTest::SetUp();
    ASSERT_EQ(RunProgram({"/usr/sbin/nft", "-f", "-"}, kUsersTable).status, 0);
    users_table_ = UsersTable();
    ASSERT_EQ(ResolverFile(), kOpenLinkResolver);
    ASSERT_EQ(ResolveProbe(), "10.66.0.5");  // the open link's answer
    ASSERT_TRUE(Reachable(kOutside));
    ASSERT_TRUE(Reachable(kOutside6));
    DeploySettings settings = GetDeploySettings();
    settings.vici_socket = std::string(std::getenv("CORVEX_LAB_STATE")) + "/client-charon/charon.vici";
    SetDeploySettings(settings);
    std::filesystem::copy_file(lab_.ca_file(), install_dir_ + "/data/ca.cert.pem");
  }

  void TearDown() override {
    LabClientTest::TearDown();
    EXPECT_EQ(UsersTable(), users_table_);
    RunProgram({"/usr/sbin/nft", "delete", "table", "inet", "users"});
    RunTapUpdateOne(install_dir_);  // a killed engine's address (the next start would clear it)
    EXPECT_EQ(ResolverFile(), kOpenLinkResolver);
    EXPECT_EQ(NetworkLeftovers(), "");
    EXPECT_TRUE(Reachable(kOutside));
    EXPECT_TRUE(Reachable(kOutside6));
  }

  void Connect(const std::vector<int>& nodes, const std::string& priority) {
    RunTapInstaller(install_dir_);
    ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList(nodes, priority)));
    controller()->StartUserConnection(true);
    ASSERT_TRUE(RunUntil([&] { return Connected(); }, 40000));
  }

  // While connected through node |n|: names resolve through its server alone,
  // IPv6 goes nowhere beyond the local link.
  void ExpectTunnelsResolverAndNoIpv6(int n) {
    const int open_queries = ProbeQueries(5);
    EXPECT_EQ(ResolveProbe(), "10.66.0." + std::to_string(n)) << ResolverFile();
    EXPECT_GE(ProbeQueries(n), 1);
    EXPECT_EQ(ProbeQueries(5), open_queries);
    EXPECT_FALSE(Reachable(kOutside6));
    EXPECT_TRUE(Reachable("fd00:77:5::2"));  // the local link's own
  }

  // While a lost tunnel is brought back under the protection: no way out
  // but to the VPN server, and the open link's name server hears no name.
  void ExpectNothingLeavesButToTheServer() {
    EXPECT_FALSE(Reachable(kOutside));
    EXPECT_FALSE(Reachable(kOutside6));
    EXPECT_TRUE(Reachable(LabNode(1)));
    EXPECT_NE(ResolverFile(), kOpenLinkResolver);
    const int open_queries = ProbeQueries(5);
    EXPECT_NE(ResolveProbe(), "10.66.0.5");
    EXPECT_EQ(ProbeQueries(5), open_queries);
  }

  static std::string UsersTable() { return RunProgram({"/usr/sbin/nft", "list", "table", "inet", "users"}).out; }

  void KillEngine() {
    const auto pids = sys::FindEngineProcesses({install_dir_ + "/Driver32/vpncore", "/usr/sbin/openvpn"});
    ASSERT_FALSE(pids.empty());
    const size_t seen = client_->states().size();
    kill(pids.front(), SIGKILL);
    ASSERT_TRUE(RunUntil([&] { return client_->states().size() > seen; }, 15000));
    ASSERT_EQ(client_->states()[seen], kVpnDisconnected);
  }

 private:
  std::string users_table_;
};

}  // namespace testing_support
