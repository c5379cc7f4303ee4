/*
 * Feeds lines of the OpenVPN management channel to OnManagementLine and checks both of its
 * results: the actions returned for that one line, and the ManagementState that carries over to
 * the next. Lines sharing a state therefore depend on their order. The tests go through state
 * changes, holds, byte counts, credentials and the multi-line report of a tunnel coming up.
 * TunnelProbeAddress is checked last in that chain, as it works only on what the state has
 * gathered.
 */
#include "ov/openvpn/management_line.h"

#include <gtest/gtest.h>

namespace {

using ov::ManagementState;
using ov::OnManagementLine;

// Keeps only the texts for comparing; the delay of a command has to be checked on the action
// itself.
std::vector<std::string> Commands(const ov::ManagementActions& a) {
  std::vector<std::string> out;
  for (const auto& c : a.commands) out.push_back(c.text);
  return out;
}

TEST(ManagementLine, StateNotices) {
  ManagementState s;
  // The fields are time, state, detail, tunnel address, remote address and port. The first
  // CONNECTED also asks the engine for a byte count every second.
  auto a = OnManagementLine(">STATE:1700000000,CONNECTED,SUCCESS,10.8.0.6,203.0.113.7,1194,,", &s, "u", "p");
  EXPECT_TRUE(a.connected);
  EXPECT_EQ(Commands(a), std::vector<std::string>{"bytecount 1"});
  EXPECT_EQ(s.index, ov::kMgmtConnected);
  EXPECT_EQ(s.tunnel_ip, "10.8.0.6");
  EXPECT_EQ(s.remote, "203.0.113.7");
  a = OnManagementLine(">STATE:1700000000,CONNECTED,SUCCESS,10.8.0.6,203.0.113.7,1194,,", &s, "u", "p");
  EXPECT_FALSE(a.connected);  // only once
  EXPECT_TRUE(a.commands.empty());

  ManagementState t;
  a = OnManagementLine(">STATE:1,EXITING,tls-error,,,,,", &t, "u", "p");
  EXPECT_TRUE(a.exiting);
  // The detail is logged with a space after it, so the search text needs that space to match the
  // whole entry.
  EXPECT_NE(std::find(a.logs.begin(), a.logs.end(), "tls-error "), a.logs.end());
  // The same state with SIGTERM as its detail is not reported as exiting.
  EXPECT_FALSE(OnManagementLine(">STATE:1,EXITING,SIGTERM", &t, "u", "p").exiting);

  ManagementState u;
  OnManagementLine(">STATE:1,WAIT,,,,,,", &u, "u", "p");
  EXPECT_EQ(u.index, ov::kMgmtWait);
  OnManagementLine(">STATE:1,SOMETHING_NEW,,,,,,", &u, "u", "p");  // unlisted: the index stays
  EXPECT_EQ(u.index, ov::kMgmtWait);
  OnManagementLine(">STATE:nofields", &u, "u", "p");
  EXPECT_EQ(u.index, ov::kMgmtWait);
  // All nine fields are filled here: the local address is the seventh and the IPv6 address the
  // ninth. Shorter lines, as above, must be accepted as well.
  OnManagementLine(">STATE:1,CONNECTED,SUCCESS,10.8.0.6,1.2.3.4,1194,5.6.7.8,5000,fd00::6", &u, "u", "p");
  EXPECT_EQ(u.local, "5.6.7.8");
  EXPECT_EQ(u.ipv6, "fd00::6");
}

TEST(ManagementLine, HoldByteCountFatalAndOthers) {
  ManagementState s;
  // The number after the last colon is the wait in seconds. A missing number and a negative one
  // both become 0.
  EXPECT_EQ(OnManagementLine(">HOLD:Waiting for hold release:0", &s, "u", "p").hold_seconds, 0);
  EXPECT_EQ(OnManagementLine(">HOLD:Waiting for hold release:7", &s, "u", "p").hold_seconds, 7);
  EXPECT_EQ(OnManagementLine(">HOLD:Waiting for hold release", &s, "u", "p").hold_seconds, 0);
  EXPECT_EQ(OnManagementLine(">HOLD:x:-5", &s, "u", "p").hold_seconds, 0);

  // 5000000000 does not fit in 32 bits, so this also checks that the counters are wider.
  auto a = OnManagementLine(">BYTECOUNT:5000000000,123", &s, "u", "p");
  EXPECT_TRUE(a.bytecount);
  EXPECT_EQ(s.bytes_in, 5000000000LL);
  EXPECT_EQ(s.bytes_out, 123);
  a = OnManagementLine(">BYTECOUNT:garbage", &s, "u", "p");
  EXPECT_FALSE(a.bytecount);
  // A line that cannot be parsed leaves the earlier counts alone instead of setting them to 0.
  EXPECT_EQ(s.bytes_in, 5000000000LL);

  // A fatal message counts as exiting by itself, without an EXITING state before it.
  a = OnManagementLine(">FATAL:All TAP-Windows adapters on this system are currently in use.", &s, "u", "p");
  EXPECT_TRUE(a.exiting);
  EXPECT_EQ(s.index, ov::kMgmtNone);

  // Answers to commands, empty lines, unknown text and a lone '>' must all pass without any
  // action.
  for (const char* ignored : {"SUCCESS: hold release succeeded", "", "garbage\r", ">"}) {
    a = OnManagementLine(ignored, &s, "u", "p");
    EXPECT_FALSE(a.connected || a.exiting || a.bytecount || a.hold_seconds) << ignored;
    EXPECT_TRUE(a.commands.empty()) << ignored;
  }
}

TEST(ManagementLine, CredentialsAreQuotedOrRefused) {
  ManagementState s;
  // The password is p a"s\s. The quote and the backslash each get a backslash in front, so its 7
  // characters become 9 between the quotes, and the space needs no escape there.
  auto a = OnManagementLine(">PASSWORD:Need 'Auth' username/password", &s, "402_ab_u1", "p a\"s\\s");
  ASSERT_EQ(a.commands.size(), 2u);
  EXPECT_EQ(a.commands[0].text, "username 'Auth' \"402_ab_u1\"");
  EXPECT_EQ(a.commands[1].text, "password 'Auth' \"p a\\\"s\\\\s\"");
  // The password follows the user name with a delay of 10 ms, so the two are not sent as one
  // piece.
  EXPECT_EQ(a.commands[1].delay_ms, 10);
  for (const auto& log : a.logs) EXPECT_EQ(log.find("p a"), std::string::npos);  // never logged

  // This line also starts with >PASSWORD: but reports a failure; answering it would send the
  // credentials again unasked.
  EXPECT_TRUE(OnManagementLine(">PASSWORD:Verification Failed: 'Auth'", &s, "u", "p").commands.empty());
  // The line end would finish the password command and make "signal SIGTERM" a command of its own.
  // Escaping does not help there, so both commands are withheld, the user name too.
  a = OnManagementLine(">PASSWORD:Need 'Auth' username/password", &s, "u", "p\nsignal SIGTERM");
  EXPECT_TRUE(a.credentials_refused);
  EXPECT_TRUE(a.commands.empty());
}

}  // namespace

namespace {

// Feeds a conversation; the actions of its last line.
ov::ManagementActions Feed(ManagementState* s, const std::vector<std::string>& lines) {
  // The actions of earlier lines are dropped. To check what one line causes, end the list with it,
  // as the test below does with END.
  ov::ManagementActions last;
  for (const auto& line : lines) last = OnManagementLine(line, s, "u", "secret-pw");
  return last;
}

bool Logged(const ov::ManagementActions& a, const std::string& text) {
  for (const auto& l : a.logs) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ManagementLine, TheTunnelsResolverComesWithItsUpReport) {
  ManagementState s;
  auto a =
      Feed(&s, {">UPDOWN:UP", ">UPDOWN:ENV,dev=corvextap0", ">UPDOWN:ENV,foreign_option_1=dhcp-option DNS 10.8.1.1",
                ">UPDOWN:ENV,foreign_option_2=dhcp-option DOMAIN lab.example",
                ">UPDOWN:ENV,foreign_option_3=dhcp-option DNS 10.8.1.1",  // pushed twice: once
                ">UPDOWN:ENV,foreign_option_4=dhcp-option NTP 10.8.1.9", ">UPDOWN:ENV,dns_server_0_address_0=fd00::53",
                ">UPDOWN:ENV,dns_search_domain_0=corp.example",
                ">UPDOWN:ENV,foreign_option_5=dhcp-option DNS 10.8.1.1\nnameserver 6.6.6.6",
                ">UPDOWN:ENV,foreign_option_6=dhcp-option DOMAIN a;b", ">UPDOWN:ENV,password=never-logged",
                ">UPDOWN:ENV,route_vpn_gateway=10.8.1.1", ">UPDOWN:ENV,ifconfig_local=10.8.1.3",
                ">UPDOWN:ENV,ifconfig_netmask=255.255.255.0"});
  // The report is only being gathered so far; the END line is what declares the tunnel up.
  EXPECT_FALSE(a.tunnel_up);
  a = Feed(&s, {">UPDOWN:ENV,END"});
  EXPECT_TRUE(a.tunnel_up);
  // Servers from both spellings are kept in order of arrival. The repeated address, the NTP option
  // and the value with a line end in it add nothing, and neither does the domain "a;b".
  EXPECT_EQ(s.network.dns.servers, (std::vector<std::string>{"10.8.1.1", "fd00::53"}));
  EXPECT_EQ(s.network.dns.domains, (std::vector<std::string>{"lab.example", "corp.example"}));
  // A name server with an IPv6 address is not enough for this; the second report below sets it
  // through the tunnel's own IPv6 address.
  EXPECT_FALSE(s.network.carries_ipv6);
  EXPECT_EQ(TunnelProbeAddress(s), "10.8.1.1");
  EXPECT_TRUE(Logged(a, "2 name server(s)"));

  // Another tunnel, its lines ending as the engine ends them (CR LF): the
  // report starts afresh, IPv6 noticed.
  a = Feed(&s, {">UPDOWN:UP\r", ">UPDOWN:ENV,ifconfig_ipv6_local=fd00:8::2\r", ">UPDOWN:ENV,END\r"});
  EXPECT_TRUE(a.tunnel_up);
  // The second report named no server, so the two from the first must not linger.
  EXPECT_TRUE(s.network.dns.servers.empty());
  EXPECT_EQ(TunnelProbeAddress(s), "");  // nothing known of the new one
  EXPECT_TRUE(s.network.carries_ipv6);
}

// The probe goes only where the tunnel itself leads: a server cannot point
// it at the local network or anywhere else.
TEST(ManagementLine, TheProbeStaysInsideTheTunnel) {
  struct Case {
    const char* what;
    std::string gateway, remote, local, netmask;
    std::vector<std::string> dns;
    std::string probe;
  } cases[] = {
      {"the gateway in the tunnel's subnet", "10.8.1.1", "", "10.8.1.3", "255.255.255.0", {}, "10.8.1.1"},
      {"a gateway on the local network", "192.168.1.1", "", "10.8.1.3", "255.255.255.0", {}, ""},
      {"... but a name server inside",
       "192.168.1.1",
       "",
       "10.8.1.3",
       "255.255.255.0",
       {"8.8.8.8", "10.8.1.53"},
       "10.8.1.53"},
      {"the tunnel's own address is no far end", "10.8.1.3", "", "10.8.1.3", "255.255.255.0", {}, ""},
      {"point to point: the far end", "", "10.9.0.1", "10.9.0.2", "", {}, "10.9.0.1"},
      {"not an address", "", "10.9.0.1; rm", "", "", {}, ""},
      {"a netmask of nothing", "10.8.1.1", "", "10.8.1.3", "0.0.0.0", {}, ""},
      {"nothing known", "", "", "", "", {}, ""},
  };
  for (const auto& c : cases) {
    ManagementState s;
    s.up_gateway = c.gateway;
    s.up_remote = c.remote;
    s.up_local = c.local;
    s.up_netmask = c.netmask;
    s.network.dns.servers = c.dns;
    EXPECT_EQ(TunnelProbeAddress(s), c.probe) << c.what;
  }
}

TEST(ManagementLine, UpDownLinesOutsideAnUpReportChangeNothing) {
  ManagementState s;
  // No UP line came before, so these variables belong to no report: they are neither stored nor
  // logged, and END has nothing to finish.
  for (const auto& line : {">UPDOWN:ENV,foreign_option_1=dhcp-option DNS 10.8.1.1", ">UPDOWN:ENV,END"}) {
    const auto a = OnManagementLine(line, &s, "u", "p");
    EXPECT_FALSE(a.tunnel_up) << line;
    EXPECT_FALSE(Logged(a, "10.8.1.1")) << line;
  }
  // DOWN is followed by variables too, but it does not open a report, so its name server must not
  // be taken over.
  const auto a = Feed(&s, {">UPDOWN:DOWN", ">UPDOWN:ENV,foreign_option_1=dhcp-option DNS 10.8.1.1", ">UPDOWN:ENV,END"});
  EXPECT_FALSE(a.tunnel_up);
  EXPECT_TRUE(s.network.dns.servers.empty());
  EXPECT_FALSE(Logged(OnManagementLine(">UPDOWN:ENV,password=x", &s, "u", "p"), "password"));
}

}  // namespace
