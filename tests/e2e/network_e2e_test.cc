// The system's network settings around a tunnel, against the lab: the
// tunnel's name server answers while it is up and the open link's sees
// nothing, IPv6 stays off the open link, the drop block holds until the next
// connection or until it is turned off, and afterwards everything is as it
// was.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/connection_controller.h"
#include "app/deploy_settings.h"
#include "ov/openvpn/tap_adapter.h"
#include "platform/sys/process.h"
#include "tests/test_support/e2e_client.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/lab_network.h"
#include "tests/test_support/link_capture.h"
#include "tests/test_support/private_system_bus.h"
#include "tests/test_support/process_runner.h"

namespace {

using testing_support::LabServerList;
using testing_support::Reachable;
using testing_support::ResolveProbe;
using testing_support::ResolverFile;
using testing_support::RunProgram;

class NetworkE2e : public testing_support::LabClientTest {
 protected:
  void SetUp() override {
    LabClientTest::SetUp();
    ASSERT_EQ(ResolverFile(), testing_support::kOpenLinkResolver);
    ASSERT_EQ(ResolveProbe(), "10.66.0.5");  // the open link's answer
    ASSERT_TRUE(Reachable(testing_support::kOutside));
    ASSERT_TRUE(Reachable(testing_support::kOutside6));
    DeploySettings settings = GetDeploySettings();
    settings.vici_socket = std::string(std::getenv("CORVEX_LAB_STATE")) + "/client-charon/charon.vici";
    SetDeploySettings(settings);
    std::filesystem::copy_file(lab_.ca_file(), install_dir_ + "/data/ca.cert.pem");
  }

  void TearDown() override {
    LabClientTest::TearDown();
    RunTapUpdateOne(install_dir_);  // a killed engine's address (the next start would clear it)
    EXPECT_EQ(ResolverFile(), testing_support::kOpenLinkResolver);
    EXPECT_EQ(testing_support::NetworkLeftovers(), "");
    EXPECT_TRUE(Reachable(testing_support::kOutside));
    EXPECT_TRUE(Reachable(testing_support::kOutside6));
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
    const int open_queries = testing_support::ProbeQueries(5);
    EXPECT_EQ(ResolveProbe(), "10.66.0." + std::to_string(n)) << ResolverFile();
    EXPECT_GE(testing_support::ProbeQueries(n), 1);
    EXPECT_EQ(testing_support::ProbeQueries(5), open_queries);
    EXPECT_FALSE(Reachable(testing_support::kOutside6));
    EXPECT_TRUE(Reachable("fd00:77:5::2"));  // the local link's own
  }

  // While a lost tunnel is brought back under the block: no way out but to
  // the VPN server, and the open link's name server hears no name.
  void ExpectNothingLeavesButToTheServer() {
    EXPECT_FALSE(Reachable(testing_support::kOutside));
    EXPECT_FALSE(Reachable(testing_support::kOutside6));
    EXPECT_TRUE(Reachable(testing_support::LabNode(1)));
    EXPECT_NE(ResolverFile(), testing_support::kOpenLinkResolver);
    const int open_queries = testing_support::ProbeQueries(5);
    EXPECT_NE(ResolveProbe(), "10.66.0.5");
    EXPECT_EQ(testing_support::ProbeQueries(5), open_queries);
  }

  void KillEngine() {
    const auto pids = sys::FindEngineProcesses({install_dir_ + "/Driver32/vpncore", "/usr/sbin/openvpn"});
    ASSERT_FALSE(pids.empty());
    const size_t seen = client_->states().size();
    kill(pids.front(), SIGKILL);
    ASSERT_TRUE(RunUntil([&] { return client_->states().size() > seen; }, 15000));
    ASSERT_EQ(client_->states()[seen], kVpnDisconnected);
  }
};

TEST_F(NetworkE2e, OpenVpnOverUdpAndTcpResolvesThroughTheTunnel) {
  for (const char* priority : {"[1]", "[2]"}) {
    SCOPED_TRACE(priority);
    ASSERT_NO_FATAL_FAILURE(Connect({1}, priority));
    ExpectTunnelsResolverAndNoIpv6(1);
    EXPECT_NE(ResolverFile().find("search lab.corvex.test"), std::string::npos);
    controller()->OnUserDisconnect();
    EXPECT_EQ(ResolverFile(), testing_support::kOpenLinkResolver);
    EXPECT_TRUE(Reachable(testing_support::kOutside6));
    client_->Stop();
  }
}

TEST_F(NetworkE2e, Ikev2ResolvesThroughTheServersAssignedNameServer) {
  ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({2}, "[1]")));
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 40000));
  ExpectTunnelsResolverAndNoIpv6(2);
  controller()->OnUserDisconnect();
}

TEST_F(NetworkE2e, AFailedAttemptAndAKilledEngineLeaveTheResolverAsItWas) {
  RunTapInstaller(install_dir_);
  ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({4}, "[1]")));
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return view_.page == ConnectionView::Page::kIdle && !view_.notices.empty(); }, 60000));
  EXPECT_EQ(ResolverFile(), testing_support::kOpenLinkResolver);
  client_->Stop();

  ASSERT_NO_FATAL_FAILURE(Connect({1}, "[1]"));
  controller()->SetProtection(ProtectionMode::kOff, true);
  controller()->SetAutoReconnect(false);
  ASSERT_NO_FATAL_FAILURE(KillEngine());
  EXPECT_EQ(ResolverFile(), testing_support::kOpenLinkResolver);
  // Without the drop block, the open link carries traffic at once.
  EXPECT_FALSE(controller()->traffic_blocked());
  EXPECT_TRUE(Reachable(testing_support::kOutside));
}

// The block without reconnecting: the user connects again by hand.
TEST_F(NetworkE2e, TheDropBlockHoldsUntilTheNextConnectionOrUntilTurnedOff) {
  ASSERT_NO_FATAL_FAILURE(Connect({1}, "[1]"));
  controller()->SetProtection(ProtectionMode::kOnDrop, true);
  controller()->SetAutoReconnect(false);
  ASSERT_NO_FATAL_FAILURE(KillEngine());
  ASSERT_TRUE(controller()->traffic_blocked());
  EXPECT_EQ(view_.notices.back(), ConnectionView::kTrafficBlockedNotice);
  EXPECT_EQ(view_.page, ConnectionView::Page::kIdle);
  EXPECT_TRUE(view_.traffic_blocked);  // and the idle page says so
  EXPECT_FALSE(Reachable(testing_support::kOutside));
  EXPECT_FALSE(Reachable(testing_support::kOutside6));
  EXPECT_TRUE(Reachable(testing_support::LabNode(1)));  // the VPN servers stay reachable
  // The tunnel's resolver stays with the block: the open link's name server
  // (on the local network the block lets through) hears no name.
  EXPECT_NE(ResolverFile(), testing_support::kOpenLinkResolver);
  const int open_queries = testing_support::ProbeQueries(5);
  EXPECT_NE(ResolveProbe(), "10.66.0.5");
  EXPECT_EQ(testing_support::ProbeQueries(5), open_queries);

  // The next connection comes up through the block and lifts it.
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 40000));
  EXPECT_FALSE(controller()->traffic_blocked());
  EXPECT_FALSE(view_.traffic_blocked);
  EXPECT_EQ(ResolveProbe(), "10.66.0.1");  // through the new tunnel
  EXPECT_TRUE(Reachable(testing_support::kOutside));

  // Dropped again, and the user turns the block off.
  ASSERT_NO_FATAL_FAILURE(KillEngine());
  ASSERT_TRUE(controller()->traffic_blocked());
  EXPECT_FALSE(Reachable(testing_support::kOutside));
  controller()->SetProtection(ProtectionMode::kOff, true);
  EXPECT_FALSE(controller()->traffic_blocked());
  EXPECT_TRUE(Reachable(testing_support::kOutside));
  EXPECT_EQ(ResolverFile(), testing_support::kOpenLinkResolver);  // given back with the block
}

// The server goes away (stopped, its tunnel quiet): the client notices
// within 15 s, blocks and keeps the tunnel's resolver while it reconnects,
// and is connected again once the server is back.
TEST_F(NetworkE2e, AServerGoneIsNoticedBlockedAroundAndReconnectedWhenBack) {
  ASSERT_NO_FATAL_FAILURE(Connect({1}, "[1]"));
  {
    const testing_support::StoppedProcess server(std::string(std::getenv("CORVEX_LAB_STATE")) + "/nodes/n1-udp.pid");
    ASSERT_TRUE(server.stopped());
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunUntil([&] { return view_.page == ConnectionView::Page::kReconnecting; }, 20000));
    EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::seconds(15));
    EXPECT_TRUE(controller()->traffic_blocked());
    EXPECT_TRUE(view_.traffic_blocked);  // the page says so
    ExpectNothingLeavesButToTheServer();
  }
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 45000));
  EXPECT_FALSE(controller()->traffic_blocked());
  EXPECT_EQ(ResolveProbe(), "10.66.0.1");  // through the tunnel again
  controller()->OnUserDisconnect();
}

// Cancel while reconnecting: idle, and everything the lost tunnel held (the
// block, its resolver, the IPv6 refusal) given back at once.
TEST_F(NetworkE2e, CancelWhileReconnectingGivesEverythingBack) {
  ASSERT_NO_FATAL_FAILURE(Connect({1}, "[1]"));
  const testing_support::StoppedProcess server(std::string(std::getenv("CORVEX_LAB_STATE")) + "/nodes/n1-udp.pid");
  ASSERT_NO_FATAL_FAILURE(KillEngine());
  ASSERT_EQ(view_.page, ConnectionView::Page::kReconnecting);
  ExpectNothingLeavesButToTheServer();
  controller()->OnUserDisconnect();
  EXPECT_EQ(view_.page, ConnectionView::Page::kIdle);
  EXPECT_FALSE(controller()->traffic_blocked());
  EXPECT_FALSE(view_.traffic_blocked);
  EXPECT_EQ(ResolverFile(), testing_support::kOpenLinkResolver);
  EXPECT_TRUE(Reachable(testing_support::kOutside));
  EXPECT_TRUE(Reachable(testing_support::kOutside6));
  EXPECT_EQ(ResolveProbe(), "10.66.0.5");
  RunUntil([] { return false; }, 1500);
  EXPECT_EQ(view_.page, ConnectionView::Page::kIdle);  // and no round comes after
}

// With protection off, a reconnect blocks nothing at any point.
TEST_F(NetworkE2e, WithProtectionOffReconnectingBlocksNothing) {
  ASSERT_NO_FATAL_FAILURE(Connect({1}, "[1]"));
  controller()->SetProtection(ProtectionMode::kOff, true);
  const testing_support::StoppedProcess server(std::string(std::getenv("CORVEX_LAB_STATE")) + "/nodes/n1-udp.pid");
  ASSERT_NO_FATAL_FAILURE(KillEngine());
  ASSERT_EQ(view_.page, ConnectionView::Page::kReconnecting);
  EXPECT_FALSE(controller()->traffic_blocked());
  EXPECT_FALSE(view_.traffic_blocked);
  EXPECT_EQ(ResolverFile(), testing_support::kOpenLinkResolver);
  EXPECT_TRUE(Reachable(testing_support::kOutside));
  controller()->OnUserDisconnect();
}

// The machine goes offline under the tunnel (its links down, the default
// routes gone with them): the tunnel is found lost, no round is spent while
// there is no way out, and within seconds of the network's return (links
// up, default routes back as DHCP would put them) the connection is too.
TEST_F(NetworkE2e, OfflineTheClientWaitsAndReconnectsSoonAfterTheNetworkIsBack) {
  ASSERT_NO_FATAL_FAILURE(Connect({1}, "[1]"));
  struct Offline {
    Offline() {
      for (const char* link : {"cvx-n1", "cvx-n5"}) {
        // The links keep their IPv6 addresses, as the network manager would
        // put them back.
        std::ofstream(std::string("/proc/sys/net/ipv6/conf/") + link + "/keep_addr_on_down") << "1\n";
        RunProgram({"/usr/sbin/ip", "link", "set", link, "down"});
      }
    }
    ~Offline() { Back(); }
    void Back() {
      for (const char* link : {"cvx-n1", "cvx-n5"}) RunProgram({"/usr/sbin/ip", "link", "set", link, "up"});
      RunProgram({"/usr/sbin/ip", "route", "replace", "default", "via", "10.77.5.2"});
      // The link's IPv6 address comes back once its duplicate check is done.
      testing_support::WaitFor(
          [] {
            return RunProgram({"/usr/sbin/ip", "-6", "route", "replace", "default", "via", "fd00:77:5::2"}).status == 0;
          },
          5000);
    }
  } offline;
  const auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntil([&] { return view_.page == ConnectionView::Page::kReconnecting; }, 20000));
  EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::seconds(15));
  const size_t states = client_->states().size();
  RunUntil([] { return false; }, 8000);
  EXPECT_EQ(client_->states().size(), states) << "a round was spent while offline";
  offline.Back();
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 30000));
  EXPECT_LT(std::chrono::steady_clock::now() - back, std::chrono::seconds(5));
  EXPECT_EQ(ResolveProbe(), "10.66.0.1");
  controller()->OnUserDisconnect();
}

// Sleep waits for the client while it is connected (logind's delay
// inhibitor), which lets go once it noted the state; the server gone while
// the machine slept, the wake-up has the tunnel checked at once, found lost
// and brought back once the server is.
TEST_F(NetworkE2e, SleepWaitsWhileConnectedAndAWakeUpFindsADeadTunnel) {
  testing_support::PrivateSystemBus bus;
  ASSERT_TRUE(bus.ready()) << bus.StandInLog();
  ASSERT_NO_FATAL_FAILURE(Connect({1}, "[1]"));
  ASSERT_TRUE(bus.WaitForStandIn("inhibitor taken: sleep CorvexVPN delay", 1, 5000)) << bus.StandInLog();
  {
    const testing_support::StoppedProcess server(std::string(std::getenv("CORVEX_LAB_STATE")) + "/nodes/n1-udp.pid");
    bus.Sleep();
    ASSERT_TRUE(RunUntil([&] { return bus.StandInLog().find("inhibitor let go") != std::string::npos; }, 5000))
        << bus.StandInLog();
    bus.Wake();
    // Checked at once on waking: found lost well before the regular check
    // would have.
    ASSERT_TRUE(RunUntil([&] { return view_.page == ConnectionView::Page::kReconnecting; }, 15000));
  }
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 45000));
  EXPECT_TRUE(RunUntil([&] { return bus.WaitForStandIn("inhibitor taken: sleep CorvexVPN delay", 2, 0); }, 5000))
      << bus.StandInLog();
  controller()->OnUserDisconnect();
  EXPECT_TRUE(RunUntil([&] { return bus.WaitForStandIn("inhibitor let go", 2, 0); }, 5000)) << bus.StandInLog();
}

// The lab tunnels everything, as a provider does: connected, reconnecting
// under the block and connected again, nothing of the machine's own leaves
// on the open link (the VPN server sits on a link of its own here). Once
// disconnected, the same traffic shows there: the capture sees what it
// should.
TEST_F(NetworkE2e, NothingLeavesOnTheOpenLinkWhileConnectedOrReconnecting) {
  ASSERT_NO_FATAL_FAILURE(Connect({1}, "[1]"));
  {
    const testing_support::LinkCapture open_link("cvx-n5");
    ASSERT_TRUE(open_link.started());
    EXPECT_TRUE(Reachable(testing_support::kOutside));  // through the tunnel
    EXPECT_EQ(ResolveProbe(), "10.66.0.1");
    EXPECT_FALSE(Reachable(testing_support::kOutside6));
    {
      const testing_support::StoppedProcess server(std::string(std::getenv("CORVEX_LAB_STATE")) + "/nodes/n1-udp.pid");
      ASSERT_NO_FATAL_FAILURE(KillEngine());
      ASSERT_EQ(view_.page, ConnectionView::Page::kReconnecting);
      EXPECT_FALSE(Reachable(testing_support::kOutside));
      EXPECT_FALSE(Reachable(testing_support::kOutside6));
      EXPECT_NE(ResolveProbe(), "10.66.0.5");
    }
    ASSERT_TRUE(RunUntil([&] { return Connected(); }, 45000));
    EXPECT_TRUE(Reachable(testing_support::kOutside));
    EXPECT_EQ(ResolveProbe(), "10.66.0.1");
    RunUntil([] { return false; }, 300);
    EXPECT_EQ(open_link.Summary(), "0 IPv4, 0 IPv6, 0 DNS");
  }
  controller()->OnUserDisconnect();
  const testing_support::LinkCapture open_link("cvx-n5");
  EXPECT_TRUE(Reachable(testing_support::kOutside));
  EXPECT_TRUE(Reachable(testing_support::kOutside6));
  EXPECT_EQ(ResolveProbe(), "10.66.0.5");
  RunUntil([] { return false; }, 300);
  EXPECT_GT(open_link.ipv4(), 0) << open_link.Summary();
  EXPECT_GT(open_link.ipv6(), 0) << open_link.Summary();
  EXPECT_GT(open_link.dns(), 0) << open_link.Summary();
}

// IKEv2's responder assigns everything (0.0.0.0/0) to the tunnel too.
TEST_F(NetworkE2e, NothingLeavesOnTheOpenLinkOverIkev2) {
  ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({2}, "[1]")));
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 40000));
  {
    const testing_support::LinkCapture open_link("cvx-n5");
    ASSERT_TRUE(open_link.started());
    EXPECT_TRUE(Reachable(testing_support::kOutside));  // through the tunnel
    EXPECT_EQ(ResolveProbe(), "10.66.0.2");
    EXPECT_FALSE(Reachable(testing_support::kOutside6));
    RunUntil([] { return false; }, 300);
    EXPECT_EQ(open_link.Summary(), "0 IPv4, 0 IPv6, 0 DNS");
  }
  controller()->OnUserDisconnect();
}

}  // namespace
