/*
 * Feeds made-up interface tables and a hand-driven clock to the traffic sampler and checks the
 * per-second figures it derives from 32-bit byte counters. A test changes the rows or the tick,
 * takes a sample and reads the deltas; the setup call comes first, because it lists the adapters
 * and selects one. The last test covers the stored firewall rule, which has to survive a damaged
 * file.
 */
#include "ov/openvpn/traffic_sampler.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ov/openvpn/firewall_rule.h"
#include "platform/sys/firewall.h"
#include "platform/sys/state_store.h"
#include "tests/test_support/temp_dir.h"

namespace {

sys::NetAdapter Row(const std::string& name, sys::OperStatus status, uint32_t in, uint32_t out, bool loopback = false) {
  sys::NetAdapter a;
  a.name = a.description = name;
  a.status = status;
  a.bytes_in = in;
  a.bytes_out = out;
  a.loopback = loopback;
  return a;
}

// The reader and the clock both capture this object's address, so a Table must outlive its sampler
// and stay in place; the tests declare it first.
struct Table {
  std::vector<sys::NetAdapter> rows;
  uint64_t now_ms = 0;
  uint64_t tick_ms = 1000;  // the time that passes before each sample
  TrafficSampler::TableReader reader() {
    return [this](std::vector<sys::NetAdapter>* out) {
      *out = rows;
      return true;
    };
  }
  TrafficSampler::Clock clock() {
    // Each reading moves the time on before returning it: the first gives 1000, the next 2000.
    return [this] { return now_ms += tick_ms; };
  }
};

TEST(TrafficSampler, SamplesTheBusiestInterfaceThatIsUp) {
  using S = sys::OperStatus;
  Table table;
  // The busiest rows do not qualify: lo is the loopback and wlan0 is down. Of the others eth1,
  // with 5010 bytes, beats eth0 with 1500.
  table.rows = {Row("lo", S::kUp, 900000, 900000, true), Row("eth0", S::kUp, 1000, 500), Row("eth1", S::kUp, 5000, 10),
                Row("wlan0", S::kDown, 90000, 90000)};
  TrafficSampler sampler(table.reader(), table.clock());
  sampler.SetUpTrafficSampler();
  ASSERT_EQ(sampler.adapters().size(), 3u);  // no loopback
  EXPECT_EQ(sampler.adapters()[sampler.selected()].description, "eth1");

  sampler.ResetTrafficSample();
  sampler.SampleTraffic();
  EXPECT_EQ(sampler.delta_in(), 0u);  // nothing to compare with yet
  // Index 2 is eth1 in this table; the sampler's own list lacks lo, so its indexes differ.
  table.rows[2].bytes_in = 7000;
  table.rows[2].bytes_out = 40;
  sampler.SampleTraffic();
  EXPECT_EQ(sampler.delta_in(), 2000u);
  EXPECT_EQ(sampler.delta_out(), 30u);
  table.rows[2].bytes_in = 100;  // counter reset: not a burst
  sampler.SampleTraffic();
  EXPECT_EQ(sampler.delta_in(), 0u);
  table.rows[2].bytes_in = 4294967000u;
  sampler.SampleTraffic();
  table.rows[2].bytes_in = 200;  // a 32-bit wrap is an ordinary delta
  sampler.SampleTraffic();
  // 296 bytes up to the wrap at 4294967296, and 200 after it.
  EXPECT_EQ(sampler.delta_in(), 496u);
}

TEST(TrafficSampler, ASampleTakenLateIsAnAverageNotABurst) {
  Table table;
  table.rows = {Row("eth0", sys::OperStatus::kUp, 1000, 1000)};
  TrafficSampler sampler(table.reader(), table.clock());
  sampler.SetUpTrafficSampler();
  sampler.SampleTraffic();
  table.tick_ms = 60000;  // the client was stopped for a minute
  table.rows[0].bytes_in += 6000000;
  table.rows[0].bytes_out += 60000;
  sampler.SampleTraffic();
  // 6000000 bytes over 60 seconds are 100000 a second; the 60000 sent give 1000.
  EXPECT_EQ(sampler.delta_in(), 100000u);
  EXPECT_EQ(sampler.delta_out(), 1000u);
  table.tick_ms = 500;  // and a tick that came early
  table.rows[0].bytes_in += 1000;
  sampler.SampleTraffic();
  // 1000 bytes in half a second count as 2000 a second.
  EXPECT_EQ(sampler.delta_in(), 2000u);
  // With no time elapsed the bytes come back unchanged, which avoids a division by zero.
  EXPECT_EQ(PerSecond(1234, 0), 1234u);
}

TEST(TrafficSampler, NoAdapterMeansNoSample) {
  Table table;
  TrafficSampler sampler(table.reader(), table.clock());
  sampler.SetUpTrafficSampler();
  // With an empty table there is no row to select, and sampling must cope with that.
  sampler.SampleTraffic();
  EXPECT_EQ(sampler.delta_in(), 0u);
}

TEST(FirewallRule, AddedOnceUnderItsNameAndRecoveredFromDamage) {
  testing_support::ScopedTempDir dir;
  // Points the state store at the temporary directory, where firewall.json is then written and
  // damaged.
  setenv("CORVEX_STATE_DIR", dir.path().c_str(), 1);
  EXPECT_FALSE(sys::IsAuthorizedApplicationEnabled("/opt/corvex/Driver32/vpncore"));
  EXPECT_TRUE(EnsureFirewallRule("/opt/corvex/Driver32/vpncore"));
  EXPECT_TRUE(sys::IsAuthorizedApplicationEnabled("/opt/corvex/Driver32/vpncore"));
  const Json::Value doc = sys::ReadStateFile("firewall.json");
  EXPECT_EQ(doc["authorized_applications"]["/opt/corvex/Driver32/vpncore"]["name"].asString(), "VpnCoreDeamon");
  EXPECT_TRUE(EnsureFirewallRule("/opt/corvex/Driver32/vpncore"));
  // Comparing whole documents shows that the second call neither added an entry nor changed one.
  EXPECT_EQ(sys::ReadStateFile("firewall.json"), doc);

  std::FILE* f = std::fopen((dir.path() + "/firewall.json").c_str(), "w");
  // This is cut-off JSON that no parser accepts; the next call must still store the rule.
  std::fputs("{\"authorized_applications\": [[[", f);
  std::fclose(f);
  EXPECT_TRUE(EnsureFirewallRule("/opt/corvex/Driver32/vpncore"));
  EXPECT_TRUE(sys::IsAuthorizedApplicationEnabled("/opt/corvex/Driver32/vpncore"));
  unsetenv("CORVEX_STATE_DIR");
}

}  // namespace
