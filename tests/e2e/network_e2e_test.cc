// The system's network settings around a tunnel, against the lab: the
// tunnel's name server answers while it is up and the open link's sees
// nothing, IPv6 stays off the open link, a drop's protection holds until the
// next connection or until it is turned off, and afterwards everything is as
// it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/e2e/network_lab_test.h"
#include "tests/test_support/link_capture.h"
#include "tests/test_support/private_system_bus.h"
#include "tests/test_support/resolved_daemon.h"

namespace {

using testing_support::LabServerList;
using testing_support::Reachable;
using testing_support::ResolveProbe;
using testing_support::ResolverFile;
using testing_support::RunProgram;

class NetworkE2e : public testing_support::NetworkLabTest {};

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

// A network manager rewrites the resolver file while the tunnel is up (a
// new lease): the tunnel's servers are back within a second, and what it
// wrote is what the disconnect gives back.
TEST_F(NetworkE2e, AResolverFileRewrittenWhileConnectedIsTakenBackAndGivenBackAtTheEnd) {
  ASSERT_NO_FATAL_FAILURE(Connect({1}, "[1]"));
  const std::string tunnels = ResolverFile();
  const std::string lease = "# a new lease\nnameserver 10.77.5.2\n";
  std::ofstream("/etc/resolv.conf") << lease;
  EXPECT_TRUE(testing_support::WaitFor([&] { return ResolverFile() == tunnels; }, 1000)) << ResolverFile();
  EXPECT_EQ(ResolveProbe(), "10.66.0.1");
  controller()->OnUserDisconnect();
  EXPECT_EQ(ResolverFile(), lease);
  std::ofstream("/etc/resolv.conf") << testing_support::kOpenLinkResolver;
}

// The user's own name server instead of the tunnel's, reached through the
// tunnel: every node has 10.200.0.1, the open link's too, so the answer
// says which way the query went.
TEST_F(NetworkE2e, TheUsersOwnNameServerIsAskedThroughTheTunnel) {
  for (const int node : {1, 2}) {
    SCOPED_TRACE(node);
    RunTapInstaller(install_dir_);
    ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({node}, "[1]")));
    controller()->set_dns_servers({testing_support::kOutside});
    controller()->StartUserConnection(true);
    ASSERT_TRUE(RunUntil([&] { return Connected(); }, 40000));
    EXPECT_NE(ResolverFile().find(std::string("nameserver ") + testing_support::kOutside), std::string::npos)
        << ResolverFile();
    const int open_queries = testing_support::ProbeQueries(5);
    EXPECT_EQ(ResolveProbe(), "10.66.0." + std::to_string(node));
    EXPECT_EQ(testing_support::ProbeQueries(5), open_queries);
    controller()->OnUserDisconnect();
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
  // Without the protection, the open link carries traffic at once.
  EXPECT_FALSE(controller()->traffic_blocked());
  EXPECT_TRUE(Reachable(testing_support::kOutside));
}

// A drop's protection without reconnecting: the user connects again by hand.
TEST_F(NetworkE2e, ADropsProtectionHoldsUntilTheNextConnectionOrUntilTurnedOff) {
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
  EXPECT_TRUE(Reachable(testing_support::LabNode(1)));  // the local network, the VPN server's here
  EXPECT_FALSE(testing_support::ReachableBoundTo(testing_support::kOpenLink, testing_support::kOutside));
  // The tunnel's resolver stays with the protection: the open link's name
  // server (on the local network it lets through) hears no name.
  EXPECT_NE(ResolverFile(), testing_support::kOpenLinkResolver);
  const int open_queries = testing_support::ProbeQueries(5);
  EXPECT_NE(ResolveProbe(), "10.66.0.5");
  EXPECT_EQ(testing_support::ProbeQueries(5), open_queries);

  // The next connection comes up through the protection: then the tunnel
  // alone carries traffic.
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 40000));
  EXPECT_FALSE(controller()->traffic_blocked());
  EXPECT_FALSE(view_.traffic_blocked);
  EXPECT_EQ(ResolveProbe(), "10.66.0.1");  // through the new tunnel
  EXPECT_TRUE(Reachable(testing_support::kOutside));
  EXPECT_FALSE(testing_support::ReachableBoundTo(testing_support::kOpenLink, testing_support::kOutside));

  // Dropped again, and the user turns the protection off.
  ASSERT_NO_FATAL_FAILURE(KillEngine());
  ASSERT_TRUE(controller()->traffic_blocked());
  EXPECT_FALSE(Reachable(testing_support::kOutside));
  controller()->SetProtection(ProtectionMode::kOff, true);
  EXPECT_FALSE(controller()->traffic_blocked());
  EXPECT_TRUE(Reachable(testing_support::kOutside));
  EXPECT_EQ(ResolverFile(), testing_support::kOpenLinkResolver);  // given back with the protection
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
// protection, its resolver, the IPv6 refusal) given back at once.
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
// under the protection and connected again, nothing of the machine's own leaves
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

namespace {

// The lab's client as a machine whose DNS systemd-resolved keeps.
class ResolvedE2e : public testing_support::NetworkLabTest {
 protected:
  void SetUp() override {
    NetworkLabTest::SetUp();
    machine_ = std::make_unique<testing_support::ResolvedMachine>();
    ASSERT_TRUE(machine_->ready()) << machine_->Log();
    ASSERT_EQ(ResolveProbe(), "10.66.0.5") << machine_->Log();
  }

  void TearDown() override {
    machine_.reset();
    NetworkLabTest::TearDown();
  }

  std::unique_ptr<testing_support::ResolvedMachine> machine_;
};

// OpenVPN's device and IKEv2's (charon's userspace ESP device here) get
// the tunnel's name server for every name; the open link's server hears
// none of them, the resolver file stays resolved's, and the disconnect
// gives each link back as it was.
TEST_F(ResolvedE2e, TheTunnelsLinkAnswersEveryNameAndTheLinksComeBackAsTheyWere) {
  using testing_support::ResolvedMachine;
  const std::string before = ResolvedMachine::Links();
  for (const int node : {1, 2}) {
    SCOPED_TRACE(node == 1 ? "OpenVPN" : "IKEv2");
    RunTapInstaller(install_dir_);
    ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({node}, "[1]")));
    controller()->StartUserConnection(true);
    ASSERT_TRUE(RunUntil([&] { return Connected(); }, 40000));
    const int open_queries = testing_support::ProbeQueries(5);
    EXPECT_EQ(ResolveProbe(), "10.66.0." + std::to_string(node)) << ResolvedMachine::Links() << machine_->Log();
    EXPECT_EQ(testing_support::ProbeQueries(5), open_queries);
    EXPECT_EQ(ResolverFile(), ResolvedMachine::kStubFile);
    EXPECT_NE(ResolvedMachine::Links().find("~."), std::string::npos) << ResolvedMachine::Links();
    controller()->OnUserDisconnect();
    EXPECT_EQ(ResolvedMachine::Links(), before);
    EXPECT_EQ(ResolveProbe(), "10.66.0.5");
    client_->Stop();
  }
}

}  // namespace
