// The leak protection in the packet filter, against the lab: while a
// connection is wanted nothing leaves outside the tunnel, also from a
// socket bound to the open link; names go only to the tunnel's server; the
// lockdown holds without a connection; a table of the machine's own keeps
// dropping what it drops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/network_lab_test.h"
#include "tests/test_support/temp_dir.h"

namespace {

using testing_support::GetsOut;
using testing_support::kLocalHost;
constexpr char kLocalHost6[] = "fd00:77:5::2";
using testing_support::kOpenLink;
using testing_support::kOutside;
using testing_support::LabNode;
using testing_support::LabServerList;
using testing_support::Reachable;
using testing_support::ReachableBoundTo;
using testing_support::ResolveProbe;
using testing_support::ResolverFile;
using testing_support::RunProgram;

class ProtectionE2e : public testing_support::NetworkLabTest {
 protected:
  // Nothing bound to the open link gets out: ping, UDP, TCP.
  static void ExpectNothingOutByTheOpenLink() {
    EXPECT_FALSE(ReachableBoundTo(kOpenLink, kOutside));
    EXPECT_FALSE(GetsOut(kOutside, 9, /*tcp=*/false, kOpenLink));
    EXPECT_FALSE(GetsOut(kOutside, 9, /*tcp=*/true, kOpenLink));
  }
};

// Connected through each tunnel engine: the open link carries nothing of
// the machine's own, the open link's name server gets no query while the
// tunnel's answers,
// the local network is reachable only while allowed, and the machine's own
// table still drops what it drops.
TEST_F(ProtectionE2e, ConnectedNothingLeavesOutsideTheTunnelNorNamesToTheOpenLinksServer) {
  for (const int node : {1, 2}) {
    SCOPED_TRACE(node == 1 ? "OpenVPN" : "IKEv2");
    ASSERT_NO_FATAL_FAILURE(Connect({node}, "[1]"));
    ExpectNothingOutByTheOpenLink();
    EXPECT_TRUE(Reachable(kOutside));  // through the tunnel
    // A query straight to the open link's server (the resolver file is put
    // back when rewritten) gets nowhere, over UDP or TCP.
    EXPECT_FALSE(GetsOut(kLocalHost, 53, /*tcp=*/false));
    EXPECT_FALSE(GetsOut(kLocalHost, 53, /*tcp=*/true));
    EXPECT_EQ(ResolveProbe(), "10.66.0." + std::to_string(node));

    // The local network over IPv6 (the lab's IKEv2 server takes IPv4's into
    // its tunnel).
    EXPECT_TRUE(Reachable(kLocalHost6));
    EXPECT_TRUE(GetsOut("10.77.5.78", 9, false));
    EXPECT_FALSE(GetsOut(kUsersDropped, 9, false));  // the machine's own drop
    controller()->SetProtection(ProtectionMode::kOnDrop, /*allow_lan=*/false);
    EXPECT_FALSE(Reachable(kLocalHost6));
    EXPECT_TRUE(Reachable(kOutside));  // the tunnel still
    controller()->SetProtection(ProtectionMode::kOnDrop, true);

    controller()->OnUserDisconnect();
    EXPECT_TRUE(ReachableBoundTo(kOpenLink, kOutside));
    EXPECT_EQ(testing_support::NetworkLeftovers(), "");
    client_->Stop();
  }
}

// Connecting to a node that never answers, without the local network:
// nothing but that node's VPN ports gets out meanwhile, not even a name;
// the user's cancel gives everything back.
TEST_F(ProtectionE2e, WhileConnectingOnlyTheNodeOfTheAttemptIsReachable) {
  RunTapInstaller(install_dir_);
  ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({5}, "[1]")));
  controller()->SetProtection(ProtectionMode::kOnDrop, /*allow_lan=*/false);
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return view_.page == ConnectionView::Page::kConnecting; }, 10000));
  RunUntil([] { return false; }, 500);
  EXPECT_TRUE(GetsOut(LabNode(5), 1194, false));
  EXPECT_TRUE(GetsOut(LabNode(5), 443, true));
  EXPECT_FALSE(GetsOut(LabNode(5), 53, false));
  EXPECT_FALSE(Reachable(LabNode(1)));
  EXPECT_FALSE(Reachable(kOutside));
  const int open_queries = testing_support::ProbeQueries(5);
  EXPECT_EQ(ResolveProbe(), "");
  EXPECT_EQ(testing_support::ProbeQueries(5), open_queries);
  EXPECT_FALSE(controller()->traffic_blocked());  // connecting, not blocked: the page says which
  controller()->OnUserDisconnect();
  EXPECT_TRUE(Reachable(kOutside));
  EXPECT_EQ(ResolveProbe(), "10.66.0.5");
}

// The lockdown: blocked before the first connection and after the user's
// disconnect (the notice says why), the tunnel alone while connected;
// turning it off lifts everything.
TEST_F(ProtectionE2e, AlwaysBlocksWithoutAConnectionUntilTurnedOff) {
  RunTapInstaller(install_dir_);
  ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({1}, "[1]")));
  controller()->SetProtection(ProtectionMode::kAlways, true);
  EXPECT_FALSE(Reachable(kOutside));
  EXPECT_FALSE(GetsOut(kOutside, 9, false));
  EXPECT_EQ(ResolveProbe(), "");
  EXPECT_TRUE(Reachable(kLocalHost));
  EXPECT_TRUE(controller()->traffic_blocked());

  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 40000));
  EXPECT_TRUE(Reachable(kOutside));
  ExpectNothingOutByTheOpenLink();
  EXPECT_FALSE(controller()->traffic_blocked());
  controller()->OnUserDisconnect();
  EXPECT_EQ(view_.notices.back(), ConnectionView::kTrafficLockedNotice);
  EXPECT_TRUE(controller()->traffic_blocked());
  EXPECT_FALSE(Reachable(kOutside));
  EXPECT_EQ(ResolverFile(), testing_support::kOpenLinkResolver);  // the tunnel's settings went all the same

  controller()->SetProtection(ProtectionMode::kOnDrop, true);
  EXPECT_FALSE(controller()->traffic_blocked());
  EXPECT_TRUE(Reachable(kOutside));
  EXPECT_EQ(ResolveProbe(), "10.66.0.5");
}

// A packet filter that refuses our table (here: a table by its name owned
// by another program's netlink socket, which only it may change): the
// attempt is not made, the notice says why, and once the table is free
// the next attempt is protected as usual.
TEST_F(ProtectionE2e, ARefusedTableFailsTheAttemptWithANotice) {
  const testing_support::ScopedTempDir dir;
  const std::string fifo = dir.path() + "/nft";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int commands = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(commands, 0);
  const std::string take = "add table inet corvexvpn { flags owner; }\n";
  RunTapInstaller(install_dir_);
  ASSERT_NO_FATAL_FAILURE(LoadList(LabServerList({1}, "[1]")));
  ASSERT_EQ(write(commands, take.data(), take.size()), static_cast<ssize_t>(take.size()));
  {
    testing_support::BackgroundProgram owner({"/bin/bash", "-c", "exec /usr/sbin/nft -i < \"$0\"", fifo});
    ASSERT_TRUE(testing_support::WaitFor(
        [] {
          return RunProgram({"/usr/sbin/nft", "list", "tables"}).out.find("corvexvpn") != std::string::npos;
        },
        5000));
    controller()->StartUserConnection(true);
    ASSERT_FALSE(view_.notices.empty());
    EXPECT_EQ(view_.notices.back(), ConnectionView::kProtectionFailedNotice);
    EXPECT_EQ(view_.page, ConnectionView::Page::kIdle);
    EXPECT_TRUE(client_->states().empty());  // no engine was started
    close(commands);
    owner.Stop(SIGTERM);
  }
  controller()->StartUserConnection(true);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }, 40000));
  ExpectNothingOutByTheOpenLink();
  controller()->OnUserDisconnect();
}

}  // namespace
