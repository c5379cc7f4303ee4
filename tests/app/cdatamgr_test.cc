#include "app/cdatamgr.h"

#include <gtest/gtest.h>

#include <map>

#include "app/switches.h"

namespace {

struct ViewRows : CDataMgr::Delegete {
  std::vector<std::pair<std::string, bool>> rows;  // group key (or country), selected
  void AddServerItem(const ServerEntry& e, bool selected) override {
    rows.emplace_back(e.group.empty() ? e.country : e.group, selected);
  }
};

const char kList[] = R"({"DEFAULT":{
  "free_banned":0,"iap_banned":1,"vip_banned":0,"user_ip":"198.51.100.7",
  "servers":[
    {"service_type":3,"host_ip":"10.0.0.1","city":"New York","country":"US","server_load":10,"is_recommend":1},
    {"service_type":4,"host_ip":"10.0.0.2","city":"Dallas","country":"US","server_load":20},
    {"service_type":5,"host_ip":"10.0.0.3","country":"US"},
    {"host_ip":"10.0.0.4","country":"XX"},
    {"service_type":"3","host_ip":"10.0.0.5","country":"DE"},
    {"service_type":7,"host_ip":"10.0.0.6","country":"DE","server_load":"high"},
    "not an object"],
  "vip_servers":[{"service_type":3,"host_ip":"10.0.1.1","country":"US"}],
  "config":{"connect_priority":[2,"x",1],"openvpn":{"prior_ports":{"template_id":"t-free",
     "template_extended":"dev tun\n\ncipher AES-128-GCM\ncipher other","obscure-key":"k1",
     "udp":[1194,"1195",53],"tcp":[443]}}},
  "vip_config":{"openvpn":{"prior_ports":{"template_id":"t-vip","obscure-key":"k2"}}}
}})";

TEST(ServerList, ParseRules) {
  CDataMgr data;
  data.ParseServerList(kList);
  EXPECT_EQ(data.region(), "DEFAULT");
  ASSERT_EQ(data.entries().size(), 6u);
  const auto& e = data.entries();
  EXPECT_EQ(e[0].host, "10.0.0.1");
  EXPECT_EQ(e[0].city, "New York");
  EXPECT_EQ(e[0].name_id, 176);  // US, the 40th code
  EXPECT_EQ(e[0].group, "USFree");
  EXPECT_EQ(e[0].recommended, 1);
  EXPECT_EQ(e[0].delay, INT32_MAX);
  EXPECT_EQ(e[2].service_type, 0);  // no type: kept
  EXPECT_EQ(e[2].name_id, 0);       // XX is not in the table
  EXPECT_EQ(e[2].group, "XXFree");
  EXPECT_EQ(e[3].service_type, 0);  // a type of the wrong kind counts as absent
  EXPECT_EQ(e[4].service_type, 7);
  EXPECT_EQ(e[4].server_load, 0);
  EXPECT_EQ(e[5].vip, 1);
  EXPECT_EQ(e[5].group, "USVIP");
  EXPECT_EQ(data.connect_priority(), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(data.free_config().template_id, "t-free");
  EXPECT_EQ(data.free_config().cipher_line, "cipher AES-128-GCM");
  EXPECT_EQ(data.free_config().udp_ports, (std::vector<int32_t>{1194, 53}));
  EXPECT_EQ(data.vip_config().obscure_key, "k2");
  EXPECT_EQ(data.GetActiveObscureKey(), "k1");
  EXPECT_EQ(data.user_ip(), "198.51.100.7");
  EXPECT_EQ(data.iap_banned(), 1);
  EXPECT_FALSE(data.RegionBanned());
  EXPECT_EQ(data.GetPingHosts().front(), "10.0.0.1");
}

TEST(ServerList, RegionAndKeptValues) {
  CDataMgr data;
  data.ParseServerList(R"({"EU":{"servers":[{"service_type":3,"host_ip":"a"}],"vip_servers":[]}})");
  EXPECT_EQ(data.region(), "EU");
  EXPECT_EQ(data.entries().size(), 1u);
  data.ParseServerList(kList);
  // Alphabetically first member; without vip_servers configs and user_ip stay.
  data.ParseServerList(R"({"DEFAULT":{"servers":[]},"ASIA":{"servers":[{"service_type":4,"host_ip":"b"}],
                           "free_banned":1}})");
  EXPECT_EQ(data.region(), "ASIA");
  ASSERT_EQ(data.entries().size(), 1u);
  EXPECT_EQ(data.free_config().template_id, "t-free");
  EXPECT_EQ(data.user_ip(), "198.51.100.7");
  EXPECT_EQ(data.connect_priority(), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(data.iap_banned(), 1);
  // Garbage leaves everything as it was.
  for (const char* bad : {"", "[]", "{\"A\":[]}", "{\"A\":{\"servers\":{}}}", "not json"}) {
    data.ParseServerList(bad);
    EXPECT_EQ(data.entries().size(), 1u) << bad;
  }
}

TEST(ServerList, ProtocolSwitchKeepsOneType) {
  g_protocol_type = 4;
  CDataMgr data;
  data.ParseServerList(kList);
  g_protocol_type = 0;
  ASSERT_EQ(data.entries().size(), 1u);
  EXPECT_EQ(data.entries()[0].host, "10.0.0.2");
}

TEST(Ranking, NodeScore) {
  struct Case {
    int32_t delay, load, score;
  } cases[] = {
      {100, 50, 225}, {100, 0, 100},        {3000, 0, 3000},   {3000, 10, 3630}, {3001, 10, 5010}, {-1, 7, 5007},
      {-2, 0, 5000},  {INT32_MAX, 3, 5003}, {2000, 100, 8000}, {0, 99, 0},       {33, 33, 58},  // 33 * 1.33f * 1.33f
                                                                                                // = 58.37 in single
                                                                                                // precision
  };
  for (const auto& c : cases) {
    ServerEntry e;
    e.delay = c.delay;
    e.server_load = c.load;
    EXPECT_EQ(CDataMgr::NodeScore(e), c.score) << c.delay << "/" << c.load;
  }
}

TEST(Ranking, ApplyRanksAndGroups) {
  CDataMgr data;
  data.ParseServerList(kList);
  // 10.0.0.1, .2, .4, .5, .6, vip .1.1
  data.ApplyPingResults({300, 50, -1, -2, 2000});  // the VIP node stays unmeasured
  std::vector<std::string> order;
  for (const auto& e : data.entries()) order.push_back(e.host);
  EXPECT_EQ(order.front(), "10.0.0.2");  // 50 * 1.2^2 = 72
  EXPECT_EQ(order[1], "10.0.0.1");       // 300 * 1.1^2 = 363
  ASSERT_EQ(data.ranked_vip().size(), 1u);
  EXPECT_EQ(data.ranked_free().size(), 5u);
  const NodeGroup& us = data.free_groups().at("USFree");
  ASSERT_EQ(us.nodes.size(), 2u);
  EXPECT_EQ(us.nodes[0].host, "10.0.0.2");
  EXPECT_EQ(data.vip_groups().at("USVIP").nodes.size(), 1u);
  EXPECT_EQ(data.all_groups().size(), 4u);  // USFree, XXFree, DEFree, USVIP
}

TEST(Ranking, PickSequenceAlternatesProtocols) {
  CDataMgr data;
  data.ParseServerList(R"({"D":{"servers":[
      {"service_type":3,"host_ip":"A"},{"service_type":3,"host_ip":"B"},{"service_type":4,"host_ip":"C"}],
      "vip_servers":[]}})");
  data.ApplyPingResults({10, 20, 30});
  std::vector<std::string> picks;
  for (int i = 0; i < 4; ++i) picks.push_back(data.GetNextNode().host);
  EXPECT_EQ(picks, (std::vector<std::string>{"C", "A", "B", ""}));
  EXPECT_EQ(data.GetNextNode().service_type, 0);  // the cursor is at the end: nothing more

  data.ResetNodeChoice();  // the cursor stays where it was
  EXPECT_EQ(data.GetNextNode().host, "");
}

TEST(Ranking, FirstPickAfterAResetIsRelativeToTheLastNode) {
  CDataMgr data;
  data.ParseServerList(R"({"D":{"servers":[
      {"service_type":4,"host_ip":"I1"},{"service_type":3,"host_ip":"O1"},{"service_type":4,"host_ip":"I2"},
      {"service_type":3,"host_ip":"O2"}],"vip_servers":[]}})");
  data.ApplyPingResults({1, 2, 3, 4});
  EXPECT_EQ(data.GetNextNode().host, "O1");  // the node at the cursor is I1: alternate
  EXPECT_EQ(data.GetNextNode().host, "I1");
  data.ResetNodeChoice();
  EXPECT_EQ(data.GetNextNode().host, "O1");  // relative to I1 again, with nothing tried
}

// A connection's node choice: the user's location tries its own nodes, in
// ranking order with the protocol alternation, each once; Optimal Location
// the whole ranked list.
TEST(NodeChoice, ALocationOrTheOptimalOneEachNodeOnce) {
  CDataMgr data;
  data.ParseServerList(R"({"D":{"servers":[
      {"service_type":3,"host_ip":"A","country":"US"},{"service_type":3,"host_ip":"B","country":"US"},
      {"service_type":4,"host_ip":"C","country":"US"},{"service_type":3,"host_ip":"D","country":"DE"}],
      "vip_servers":[]}})");
  data.ApplyPingResults({10, 20, 30, 40});
  auto series = [&](const std::string& location) {
    std::vector<std::string> hosts{data.FirstNodeToTry(location).host};
    for (int i = 0; i < 5 && !hosts.back().empty(); ++i) hosts.push_back(data.NextNodeToTry(location).host);
    return hosts;
  };
  EXPECT_EQ(series("USFree"), (std::vector<std::string>{"A", "C", "B", ""}));
  EXPECT_EQ(series("USFree"), (std::vector<std::string>{"A", "C", "B", ""}));  // a new connection starts over
  EXPECT_EQ(series("DEFree"), (std::vector<std::string>{"D", ""}));
  EXPECT_EQ(series("FRFree"), (std::vector<std::string>{""}));  // a location the list no longer has
  EXPECT_EQ(series(kOptimalLocation), (std::vector<std::string>{"C", "A", "B", "D", ""}));
  // Every node tried: the next connection starts over rather than finding
  // none.
  EXPECT_EQ(series(kOptimalLocation), (std::vector<std::string>{"C", "A", "B", "D", ""}));
  // Part of the list tried: the next connection picks relative to the node
  // picked last (A: the other protocol first), a reconnect round from the
  // best.
  EXPECT_EQ(data.FirstNodeToTry(kOptimalLocation).host, "C");
  EXPECT_EQ(data.NextNodeToTry(kOptimalLocation).host, "A");
  EXPECT_EQ(data.FirstNodeToTry(kOptimalLocation).host, "C");
  EXPECT_EQ(data.NextNodeToTry(kOptimalLocation).host, "A");
  EXPECT_EQ(data.NextNodeToTry(kOptimalLocation).host, "B");
  data.RestartNodeChoice();
  EXPECT_EQ(series(kOptimalLocation), (std::vector<std::string>{"C", "A", "B", "D", ""}));
  EXPECT_TRUE(CDataMgr::IsOptimal("") && CDataMgr::IsOptimal(kOptimalLocation) && !CDataMgr::IsOptimal("USFree"));
}

TEST(NodeChoice, ConnectPriorityTurnsPerAttempt) {
  CDataMgr data;
  EXPECT_EQ(data.CurrentConnectPriority(), 1);  // no list: UDP
  data.AdvanceConnectPriority();
  EXPECT_EQ(data.CurrentConnectPriority(), 1);
  data.ParseServerList(R"({"D":{"servers":[],"vip_servers":[],"config":{"connect_priority":[2,3,1]}}})");
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i, data.AdvanceConnectPriority()) seen.push_back(data.CurrentConnectPriority());
  EXPECT_EQ(seen, (std::vector<int>{2, 3, 1, 2}));
  data.ResetConnectPriority();
  EXPECT_EQ(data.CurrentConnectPriority(), 2);
}

TEST(View, RowsAndSelection) {
  ViewRows view;
  CDataMgr data(&view);
  data.ParseServerList(kList);
  data.ApplyPingResults({100, 200, 300, 400, 500, 600});
  data.PopulateView();
  ASSERT_EQ(view.rows.size(), 5u);  // Optimal Location + 3 free groups + 1 VIP group
  EXPECT_EQ(view.rows[0], (std::pair<std::string, bool>{kOptimalLocation, true}));
  EXPECT_EQ(view.rows.back().first, "USVIP");  // free groups first for a free user

  view.rows.clear();
  data.set_selected_location("DEFree");
  data.PopulateView();
  int selected = 0;
  for (const auto& [key, sel] : view.rows) {
    if (sel) {
      ++selected;
      EXPECT_EQ(key, "DEFree");
    }
  }
  EXPECT_EQ(selected, 1);

  view.rows.clear();
  data.set_selected_location("FRFree");  // no such group: Optimal Location is marked
  data.account().status = 1;
  data.account().expire_at_ms = 1;
  data.PopulateView();
  EXPECT_TRUE(view.rows[0].second);
  EXPECT_EQ(view.rows[1].first, "USVIP");  // VIP groups first for a VIP
  EXPECT_EQ(data.GetActiveObscureKey(), "k2");
}

}  // namespace

namespace {

TEST(DelayText, AMeasuredDelayOrADash) {
  EXPECT_EQ(DelayText(0), "0 ms");
  EXPECT_EQ(DelayText(87), "87 ms");
  EXPECT_EQ(DelayText(INT32_MAX), "\u2013");  // never measured, or no answer
  EXPECT_EQ(DelayText(-1), "\u2013");
}

}  // namespace
