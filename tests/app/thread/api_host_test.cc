/*
 * Checks how the API host is chosen by measured delay, and how delays are obtained from ping
 * output and echo replies. The selector tests replace the network with a table of delays and count
 * the probes, which shows when a list is ranked again. The ping tests use fixed inputs, apart from
 * the last one, which probes loopback.
 */
#include "app/thread/api_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "app/thread/ping_host.h"

namespace {

// Delays by host; unknown hosts do not answer.
struct FakeDelays {
  std::map<std::string, int> delays;
  // Atomic so that the count stays right even if probes run on several threads.
  std::atomic<int> probes{0};
  ApiHostSelector::PingFn Fn() {
    // The function keeps a pointer to this object, so it must outlive the selector; the tests
    // declare it first for that reason.
    return [this](const std::string& host) {
      ++probes;
      auto it = delays.find(host);
      return it == delays.end() ? 1001 : it->second;
    };
  }
};

const std::vector<std::string> kBuiltin = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"};

// Asking for a refresh does not move on within the built-in list: the fastest host comes back and
// the cursor stays at -1. Six probes over three calls mean one ranking of six hosts.
TEST(ApiHost, BuiltinListGivesTheFastestEveryTimeAndIsRankedOnce) {
  FakeDelays fake{{{"10.0.0.1", 80}, {"10.0.0.2", 30}, {"10.0.0.3", 55}}};
  ApiHostSelector selector(kBuiltin, fake.Fn(), nullptr);
  EXPECT_EQ(selector.GetApiHost(false), "10.0.0.2");
  EXPECT_EQ(selector.GetApiHost(true), "10.0.0.2");
  EXPECT_EQ(selector.GetApiHost(true), "10.0.0.2");
  EXPECT_EQ(selector.cursor(), -1);
  EXPECT_EQ(fake.probes, 6);
  EXPECT_EQ(selector.ranked().back().second, 1001);  // silent hosts sort last
}

TEST(ApiHost, DownloadedListOfThreeIsWalkedInDelayOrder) {
  FakeDelays fake{{{"a", 30}, {"b", 10}, {"c", 20}}};
  ApiHostSelector selector(kBuiltin, fake.Fn(), nullptr);
  selector.SetProxyIpList({"a", "b", "c"});
  std::vector<std::string> seen;
  seen.push_back(selector.GetApiHost(false));
  for (int i = 0; i < 4; ++i) seen.push_back(selector.GetApiHost(true));
  // Delays 10, 20, 30 give the order b, c, a; the fourth pick wraps to b.
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "c", "a", "b", "c"}));
  EXPECT_EQ(selector.GetApiHost(false), "c");  // no refresh: the cached host
  EXPECT_EQ(fake.probes, 3);                   // ranked once
}

TEST(ApiHost, DownloadedListOfTenUsesTheSixFastestOnly) {
  FakeDelays fake;
  std::vector<std::string> hosts;
  for (int i = 0; i < 10; ++i) {
    hosts.push_back("h" + std::to_string(i));
    fake.delays[hosts.back()] = 100 - i;  // h9 fastest
  }
  ApiHostSelector selector(kBuiltin, fake.Fn(), nullptr);
  selector.SetProxyIpList(hosts);
  std::vector<std::string> seen;
  for (int i = 0; i < 8; ++i) seen.push_back(selector.SelectApiHost());
  // The delays run from 91 for h9 to 100 for h0. The walk wraps after h4 (96), so h3 to h0 are
  // never handed out.
  EXPECT_EQ(seen, (std::vector<std::string>{"h9", "h8", "h7", "h6", "h5", "h4", "h9", "h8"}));
}

TEST(ApiHost, ADownloadedListReplacesTheRankedBuiltinHosts) {
  FakeDelays fake{{{"10.0.0.4", 5}, {"x", 50}, {"y", 40}}};
  ApiHostSelector selector(kBuiltin, fake.Fn(), nullptr);
  EXPECT_EQ(selector.SelectApiHost(), "10.0.0.4");
  selector.SetProxyIpList({"x", "y"});
  EXPECT_EQ(selector.SelectApiHost(), "y");
  EXPECT_EQ(selector.SelectApiHost(), "x");
  selector.SetProxyIpList({"z"});  // later downloads do not re-rank
  EXPECT_EQ(selector.SelectApiHost(), "y");
}

TEST(ApiHost, FixedHostSwitchWins) {
  FakeDelays fake;
  // The third argument supplies a fixed host, which is returned without probing.
  ApiHostSelector selector(kBuiltin, fake.Fn(), [] { return std::string("203.0.113.9"); });
  selector.SetProxyIpList({"a", "b"});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(selector.GetApiHost(true), "203.0.113.9");
  EXPECT_EQ(fake.probes, 0);
}

TEST(PingHost, OutputParsing) {
  EXPECT_EQ(ParsePingChunk("Reply from 10.0.0.1: bytes=32 time=48ms TTL=57"), "48");
  // The result is the text between the "=" and "ms", so the space before the unit stays in it.
  EXPECT_EQ(ParsePingChunk("64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.044 ms"), "0.044 ");
  EXPECT_EQ(ParsePingChunk("Request timed out."), std::nullopt);
  EXPECT_EQ(ParsePingChunk("1 packets transmitted, 0 received, 100% packet loss, time 0ms"),
            std::nullopt);  // "ms" but no "=" before it
}

TEST(PingHost, EchoProbeVerdicts) {
  EXPECT_EQ(IcmpProbeResult(4, 0, true, 12), 12);
  EXPECT_EQ(IcmpProbeResult(2, 1, true, 12), 1001);  // half as many time-outs as replies
  // One time-out against three replies is less than half, so the measured delay is passed on.
  EXPECT_EQ(IcmpProbeResult(3, 1, true, 12), 12);
  EXPECT_EQ(IcmpProbeResult(3, 0, false, 0), 1001);  // the fourth request got no reply
  EXPECT_EQ(IcmpProbeResult(1, 3, true, 1500), 1001);
}

// Needs a machine where loopback answers echo requests.
TEST(PingHost, RealPingOfLoopback) {
  EXPECT_LT(PingHost("127.0.0.1"), 1001);
  EXPECT_EQ(PingHost("-c"), 1001);  // never read as an option
  EXPECT_GE(IcmpEchoProbe("127.0.0.1"), 0);
  EXPECT_LT(IcmpEchoProbe("127.0.0.1"), 1001);
}

}  // namespace
