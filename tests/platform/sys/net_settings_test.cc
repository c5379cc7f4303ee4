// The resolver file's planning, replacement and restoration, the packet
// filter's table, and the routes of earlier versions' records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sys/packet_filter_rules.h"
#include "platform/sys/resolver.h"
#include "platform/sys/routes.h"
#include "platform/sys/tunnel_routes.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(ResolverTest, OnlyLiteralsAndDomainNamesReachTheFile) {
  struct Case {
    const char* text;
    bool address;
    bool domain;
  } cases[] = {
      {"10.8.1.1", true, true},  // a dotted name is a valid domain too
      {"fd00::53", true, false},
      {"::1", true, false},
      {"10.8.1.1\nnameserver 6.6.6.6", false, false},
      {"10.8.1.1 ", false, false},
      {"10.8.1", false, true},
      {"corp.example.org", false, true},
      {"under_score.example", false, true},
      {"a..b", false, false},
      {".leading", false, false},
      {"-dash", false, false},
      {"options ndots:9", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::IsAddressLiteral(c.text), c.address) << c.text;
    EXPECT_EQ(sys::IsSearchDomain(c.text), c.domain) << c.text;
  }
  EXPECT_FALSE(sys::IsSearchDomain(std::string(254, 'a')));
  EXPECT_FALSE(sys::IsAddressLiteral(std::string("10.8.1.1\0evil", 13)));  // a zero byte ends what inet_pton reads

  const sys::TunnelDns checked =
      sys::CheckedDns({{"10.8.1.1", "evil\nsearch x", "fd00::53"}, {"corp.example", "a b", "x\roptions"}});
  EXPECT_EQ(checked.servers, (std::vector<std::string>{"10.8.1.1", "fd00::53"}));
  EXPECT_EQ(checked.domains, (std::vector<std::string>{"corp.example"}));
}

TEST(ResolverTest, TheFileNamesTheTunnelsServersAndDomains) {
  const std::string text =
      sys::ResolvConfText({{"10.8.1.1", "10.8.1.2", "10.8.1.3", "10.8.1.4"}, {"a.example", "b.example"}});
  EXPECT_NE(text.find("nameserver 10.8.1.1\nnameserver 10.8.1.2\nnameserver 10.8.1.3\n"), std::string::npos);
  EXPECT_EQ(text.find("10.8.1.4"), std::string::npos);  // libc reads three
  EXPECT_NE(text.find("search a.example b.example\n"), std::string::npos);
  EXPECT_EQ(sys::ResolvConfText({{"10.8.1.1"}, {}}).find("search"), std::string::npos);
}

class ResolverFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvex-resolver-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/resolv.conf";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::optional<Json::Value> Plan() { return sys::resolver::Plan("corvextap0", dns_, path_, ""); }

  std::string dir_, path_;
  const sys::TunnelDns dns_{{"10.8.1.1"}, {"lab.example"}};
};

// A network manager's rewrite while the tunnel's file is in place, in each
// of its forms, becomes the version given back; the tunnel's comes back.
TEST_F(ResolverFileTest, SomeoneElsesRewriteBecomesTheVersionGivenBack) {
  WriteFile(path_, "nameserver 10.77.5.2\n");
  const auto plan = Plan();
  ASSERT_TRUE(plan);
  ASSERT_TRUE(sys::resolver::Make(*plan));
  EXPECT_FALSE(sys::resolver::Rewritten(*plan));  // still ours

  const std::string lease = "# new lease\nnameserver 192.0.2.53\n";
  WriteFile(path_, lease);
  auto rewritten = sys::resolver::Rewritten(*plan);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ((*rewritten)["original_text"].asString(), lease);
  ASSERT_TRUE(sys::resolver::Make(*rewritten));
  EXPECT_EQ(ReadFile(path_), sys::ResolvConfText(dns_));
  sys::resolver::Undo(*rewritten);
  EXPECT_EQ(ReadFile(path_), lease);

  ASSERT_TRUE(sys::resolver::Make(*rewritten));
  std::filesystem::remove(path_);
  std::filesystem::create_symlink("../run/resolv.conf", path_);
  rewritten = sys::resolver::Rewritten(*rewritten);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ((*rewritten)["original_link"].asString(), "../run/resolv.conf");
  EXPECT_FALSE(rewritten->isMember("original_text"));

  std::filesystem::remove(path_);
  rewritten = sys::resolver::Rewritten(*rewritten);
  ASSERT_TRUE(rewritten);
  EXPECT_TRUE((*rewritten)["original_missing"].asBool());
  EXPECT_FALSE(rewritten->isMember("original_link"));

  // resolvconf keeps its own records: nothing to take back.
  EXPECT_FALSE(sys::resolver::Rewritten(*sys::resolver::Plan("tun0", dns_, path_, "/usr/sbin/resolvconf")));
}

TEST_F(ResolverFileTest, AFileIsReplacedAndRestoredExactly) {
  const std::string original = "# the system's\nnameserver 10.77.5.2\noptions edns0\n";
  WriteFile(path_, original);
  chmod(path_.c_str(), 0644);
  const auto plan = Plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ((*plan)["method"].asString(), "file");
  ASSERT_TRUE(sys::resolver::Make(*plan));
  EXPECT_EQ(ReadFile(path_), sys::ResolvConfText(dns_));
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // readable by every resolver user
  sys::resolver::Undo(*plan);
  EXPECT_EQ(ReadFile(path_), original);
  // A plan recorded but never made (a crash in between) undoes to the same.
  sys::resolver::Undo(*plan);
  EXPECT_EQ(ReadFile(path_), original);
}

TEST_F(ResolverFileTest, ALinkAndAMissingFileComeBackAsTheyWere) {
  WriteFile(dir_ + "/stub.conf", "nameserver 127.0.0.53\n");
  ASSERT_EQ(symlink("stub.conf", path_.c_str()), 0);
  auto plan = Plan();
  ASSERT_TRUE(plan);
  ASSERT_TRUE(sys::resolver::Make(*plan));
  EXPECT_FALSE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(ReadFile(dir_ + "/stub.conf"), "nameserver 127.0.0.53\n");  // the link's target is never written
  sys::resolver::Undo(*plan);
  ASSERT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(std::filesystem::read_symlink(path_), "stub.conf");

  std::filesystem::remove(path_);
  plan = Plan();
  ASSERT_TRUE(plan);
  ASSERT_TRUE(sys::resolver::Make(*plan));
  sys::resolver::Undo(*plan);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ResolverFileTest, AFileRewrittenByOthersIsLeftAlone) {
  WriteFile(path_, "nameserver 10.77.5.2\n");
  const auto plan = Plan();
  ASSERT_TRUE(plan);
  ASSERT_TRUE(sys::resolver::Make(*plan));
  WriteFile(path_, "nameserver 192.168.1.1\n");  // the network manager's new lease
  sys::resolver::Undo(*plan);
  EXPECT_EQ(ReadFile(path_), "nameserver 192.168.1.1\n");
}

TEST_F(ResolverFileTest, TheDaemonsOwnEntriesAreNotKeptForLater) {
  WriteFile(path_, "nameserver 10.99.2.1   # by strongSwan\nnameserver 10.77.5.2\n");
  const auto plan = Plan();
  ASSERT_TRUE(plan);
  ASSERT_TRUE(sys::resolver::Make(*plan));
  sys::resolver::Undo(*plan);
  EXPECT_EQ(ReadFile(path_), "nameserver 10.77.5.2\n");
}

TEST_F(ResolverFileTest, ResolvconfGetsTheRecordWhereItExists) {
  const auto plan = sys::resolver::Plan("corvextap0", dns_, path_, "/usr/sbin/resolvconf");
  ASSERT_TRUE(plan);
  EXPECT_EQ((*plan)["method"].asString(), "resolvconf");
  EXPECT_EQ((*plan)["name"].asString(), "corvextap0");
  EXPECT_FALSE(plan->isMember("original_text"));  // resolvconf keeps the system's own
}

// One transaction: the table made (so the delete cannot fail), taken away
// and made again whole; the chains in the order that matters (loopback
// first, DNS before the tunnel and the local network, everything else
// dropped).
TEST(PacketFilterTest, AProtectionLetsThroughOnlyWhatItNames) {
  sys::FilterTable table;
  table.servers = {{"10.77.1.2", sys::VpnEndpoint::kUdp, 1194},
                   {"fd00:77:1::2", sys::VpnEndpoint::kTcp, 443},
                   {"10.77.3.2", sys::VpnEndpoint::kEsp, 0}};
  table.tunnel_device = "tun0";
  table.dns_servers = {"10.8.0.1"};
  table.lan = {"192.168.1.0/24", "fe80::/64"};
  EXPECT_EQ(sys::FilterScript(table),
            "table inet corvexvpn {}\n"
            "delete table inet corvexvpn\n"
            "table inet corvexvpn {\n"
            "  chain output {\n"
            "    type filter hook output priority filter; policy drop;\n"
            "    oif \"lo\" accept\n"
            "    meta nfproto ipv4 meta l4proto { tcp, udp } th dport { 53, 853 } ip daddr != { 10.8.0.1 } drop\n"
            "    meta nfproto ipv6 meta l4proto { tcp, udp } th dport { 53, 853 } drop\n"
            "    oifname \"tun0\" accept\n"
            "    ip daddr 10.77.1.2 udp dport 1194 accept\n"
            "    ip6 daddr fd00:77:1::2 tcp dport 443 accept\n"
            "    ip daddr 10.77.3.2 meta l4proto esp accept\n"
            "    udp sport 68 udp dport 67 accept\n"
            "    ip6 saddr fe80::/10 udp sport 546 udp dport 547 accept\n"
            "    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n"
            "    ip daddr { 192.168.1.0/24 } accept\n"
            "    ip6 daddr { fe80::/64 } accept\n"
            "  }\n"
            "  chain input {\n"
            "    type filter hook input priority filter; policy drop;\n"
            "    iif \"lo\" accept\n"
            "    ct state established,related accept\n"
            "    iifname \"tun0\" accept\n"
            "    udp sport 67 udp dport 68 accept\n"
            "    udp sport 547 udp dport 546 accept\n"
            "    icmpv6 type { nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, nd-redirect } accept\n"
            "    ip saddr { 192.168.1.0/24 } accept\n"
            "    ip6 saddr { fe80::/64 } accept\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(sys::RemoveFilterScript(), "table inet corvexvpn {}\ndelete table inet corvexvpn\n");
}

TEST(PacketFilterTest, NamesNeitherTheTunnelNorItsServersLeaveDnsOnlyToTheTunnel) {
  sys::FilterTable ipsec;
  ipsec.ipsec_tunnel = true;
  const std::string script = sys::FilterScript(ipsec);
  EXPECT_NE(script.find("th dport { 53, 853 } rt ipsec missing drop\n    rt ipsec exists accept\n"), std::string::npos)
      << script;
  EXPECT_NE(script.find("    meta ipsec exists accept\n"), std::string::npos) << script;

  sys::FilterTable device;
  device.tunnel_device = "tun0";
  EXPECT_NE(sys::FilterScript(device).find("th dport { 53, 853 } oifname != \"tun0\" drop\n"), std::string::npos);
  // Userspace IPsec: its device or the kernel's transform, either one.
  device.ipsec_tunnel = true;
  EXPECT_NE(sys::FilterScript(device).find("th dport { 53, 853 } oifname != \"tun0\" rt ipsec missing drop\n"),
            std::string::npos);

  // A lockdown: no tunnel, no server, no local network, no name anywhere;
  // nothing but the link's own needs.
  const std::string lockdown = sys::FilterScript(sys::FilterTable());
  EXPECT_EQ(lockdown.find("daddr"), std::string::npos) << lockdown;
  EXPECT_NE(lockdown.find("    meta l4proto { tcp, udp } th dport { 53, 853 } drop\n"), std::string::npos) << lockdown;
}

// A tunnel without IPv6: IPv4 untouched, IPv6 only to the local networks.
TEST(PacketFilterTest, AnIpv6RefusalLeavesIpv4Alone) {
  sys::FilterTable table;
  table.scope = sys::FilterTable::Scope::kIpv6;
  table.lan = {"10.77.5.0/24", "fd00:77:5::/64"};
  const std::string script = sys::FilterScript(table);
  EXPECT_NE(script.find("policy drop;\n    meta nfproto ipv4 accept\n    oif \"lo\" accept\n"), std::string::npos)
      << script;
  EXPECT_NE(script.find("ip6 daddr { fd00:77:5::/64 } accept"), std::string::npos);
  EXPECT_EQ(script.find("chain input"), std::string::npos);
}

// Nothing a caller, a catalogue or a record holds becomes anything but an
// address, a prefix, a port or a device name in a rule.
TEST(PacketFilterTest, PartsThatAreNotWhatTheyClaimAreLeftOut) {
  sys::FilterTable table;
  table.servers = {{"10.0.0.1 accept", sys::VpnEndpoint::kUdp, 1},
                   {"10.0.0.2", "icmp", 1},
                   {"10.0.0.3", sys::VpnEndpoint::kUdp, 0},
                   {"10.0.0.4", sys::VpnEndpoint::kEsp, 50},
                   {"host.example", sys::VpnEndpoint::kTcp, 443}};
  table.tunnel_device = "tun0\" accept; flush ruleset; \"";
  table.dns_servers = {"10.8.0.1 } accept", "10.8.0.1\n"};
  table.lan = {"0.0.0.0/0; flush ruleset", "10.0.0.0/33", "10.0.0.0", "fe80::/129", "10.0.0.0/-1", "/24"};
  const std::string script = sys::FilterScript(table);
  for (const char* absent :
       {"10.0.0.", "flush", "tun0", "icmp dport", "host.example", "10.8.0.1", "/33", "/129", "/-1"}) {
    EXPECT_EQ(script.find(absent), std::string::npos) << absent << " in\n" << script;
  }
}

TEST(PacketFilterTest, EndpointWordsAndTheRecordReadBackOnlyValidParts) {
  struct Case {
    const char* word;
    bool valid;
  } cases[] = {
      {"udp/1194/10.77.1.2", true},
      {"tcp/443/fd00::2", true},
      {"esp/0/10.77.3.2", true},
      {"esp/500/10.77.3.2", false},
      {"udp/0/10.77.1.2", false},
      {"udp/65536/10.77.1.2", false},
      {"udp/-1/10.77.1.2", false},
      {"udp/1194/", false},
      {"udp/1194/name", false},
      {"icmp/1/10.0.0.1", false},
      {"udp1194", false},
      {"udp//10.0.0.1", false},
      {"", false},
      {"udp/99999999999999999999/10.0.0.1", false},
  };
  for (const auto& c : cases) {
    const auto e = sys::EndpointFromWord(c.word);
    EXPECT_EQ(e.has_value(), c.valid) << c.word;
    if (e) {
      EXPECT_EQ(sys::EndpointWord(*e), c.word);
    }
  }

  sys::FilterTable table;
  table.servers = {{"10.77.1.2", sys::VpnEndpoint::kUdp, 1194}};
  table.tunnel_device = "tun0";
  table.ipsec_tunnel = true;
  table.dns_servers = {"10.8.0.1", "fd00::53"};
  table.lan = {"10.77.5.0/24"};
  EXPECT_EQ(sys::FilterTableFromJson(sys::ToJson(table)), table);
  Json::Value planted = sys::ToJson(table);
  planted["tunnel_device"] = "a b";
  planted["servers"].append("udp/1/x; flush ruleset");
  planted["lan"].append(7);
  planted["dns_servers"] = "10.8.0.1";
  const sys::FilterTable read = sys::FilterTableFromJson(planted);
  EXPECT_TRUE(read.tunnel_device.empty());
  EXPECT_EQ(read.servers, table.servers);
  EXPECT_EQ(read.lan, table.lan);
  EXPECT_TRUE(read.dns_servers.empty());
  EXPECT_EQ(sys::FilterTableFromJson(Json::Value("x")), sys::FilterTable());
}

// An earlier version's record is read back only in the forms it made:
// nothing a damaged or planted record holds becomes another ip command.
TEST(RoutesTest, ARecordGivesBackOnlyTheClientsOwnCommands) {
  Json::Value planted(Json::arrayValue);
  for (const char* text :
       {R"(["-4","route","add","blackhole","default","table","5193"])", R"(["-4","route","flush","table","main"])",
        R"(["-4","route","add","-batch","/tmp/x"])", R"(["-n","ns","route","add","x"])",
        R"(["-4","route","add","10.0.0.0/8 dev eth0"])", R"(["-4","rule"])", R"("not a list")"}) {
    Json::Value words;
    ASSERT_TRUE(Json::Reader().parse(text, words)) << text;
    planted.append(words);
  }
  EXPECT_EQ(sys::routes::FromJson(planted),
            (std::vector<sys::routes::Command>{{"-4", "route", "add", "blackhole", "default", "table", "5193"}}));
  EXPECT_TRUE(sys::routes::FromJson(Json::Value("x")).empty());
}

// What a server pushed through the tunnel that would take the local network
// or the VPN server into it goes; everything else it pushed stays.
TEST(TunnelRoutesTest, ServersMayNotRouteTheLocalNetworkNorThemselvesIntoTheTunnel) {
  const std::string table =
      "default via 192.168.1.1 dev eth0 proto dhcp src 192.168.1.5 metric 100 \n"
      "0.0.0.0/1 via 10.8.0.1 dev tun0 \n"  // redirect-gateway def1: fine (the engine
                                            // pins its server beside it)
      "128.0.0.0/1 via 10.8.0.1 dev tun0 \n"
      "10.8.0.0/24 dev tun0 proto kernel scope link src 10.8.0.2 \n"  // the tunnel's own link
      "10.20.0.0/16 via 10.8.0.1 dev tun0 \n"                         // a split-tunnel network: fine
      "192.168.1.0/24 dev eth0 proto kernel scope link src 192.168.1.5 metric 100 \n"
      "192.168.1.0/24 via 10.8.0.1 dev tun0 \n"   // the LAN itself
      "192.168.1.77 via 10.8.0.1 dev tun0 \n"     // one LAN host
      "192.168.0.0/16 via 10.8.0.1 dev tun0 \n"   // wider than the LAN: the LAN still wins
      "198.51.100.0/24 via 10.8.0.1 dev tun0 \n"  // holds the server, which has its own /32
      "198.51.100.7 via 192.168.1.1 dev eth0 \n"
      "203.0.113.0/24 via 10.8.0.1 dev tun0 \n"  // holds server 2 with nothing more specific
      "blackhole 10.99.0.0/16 \n"
      "127.0.0.0/8 dev lo scope link \n";
  const auto routes = sys::tunnel_routes::ParseRoutes(table);
  EXPECT_EQ(sys::tunnel_routes::Offending(routes, "tun0", {"198.51.100.7", "203.0.113.9", "fd00::1", "x"}),
            (std::vector<std::string>{"192.168.1.0/24", "192.168.1.77", "203.0.113.0/24"}));
  // Another device's view, and nothing parsed from garbage.
  EXPECT_TRUE(sys::tunnel_routes::Offending(routes, "tun1", {"203.0.113.9"}).empty());
  EXPECT_TRUE(sys::tunnel_routes::ParseRoutes("garbage here\n10.0.0.0/99 dev x\n\n").empty());
}

}  // namespace
