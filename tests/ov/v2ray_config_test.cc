/*
 * Checks the way from a server descriptor to the JSON configuration of the V2Ray core, and how the
 * core's output lines are understood. The helpers chain the steps: the descriptor is parsed into
 * fields, the fields are applied to settings, fixed credentials are added, and the builder writes
 * the text. Tests compare that text with a stored document or parse it and look at single values.
 * The port given to each user is checked on its own.
 */
#include "ov/v2ray_glue/v2ray_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "ov/v2ray_glue/v2ray_core.h"
#include "util/text.h"

namespace {

// A missing file gives an empty string, so the comparison fails instead of the helper.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(CORVEX_SOURCE_DIR) + "/tests/fixtures/v2ray/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

V2raySettings Settings(const std::string& descriptor) {
  V2raySettings s;
  ApplyDescriptor(ParsePluginDescriptor(descriptor), &s);
  // The credentials do not come from the descriptor. They are constant because the golden
  // documents are compared in full.
  s.credentials = {"3b9e7d20-a5c4-4f18-9e6b-21d7c08fa593", "0ee7de8325371853", "6de3edabe2fa9685", "pwntk5pchvs6zgbco"};
  return s;
}

nlohmann::json Build(const std::string& descriptor) {
  std::string text, error;
  // EXPECT is used because the ASSERT macros return without a value and so work only in void
  // functions.
  EXPECT_TRUE(BuildV2rayConfig(Settings(descriptor), &text, &error)) << error;
  return nlohmann::json::parse(text);
}

TEST(PluginDescriptor, FieldsAsThePatternsFindThem) {
  struct Case {
    const char* text;
    // The values stand in the order ip, port, plugin, outbound, quicHeader, mode, host. Some
    // results are surprising but relied on: the outbound runs on into the next key, giving
    // "vmess;mode", while the mode is still found; the host "my-node.lan" ends at its hyphen; a
    // port too large for 32 bits becomes INT32_MAX. A descriptor that is percent-encoded as a
    // whole is decoded first.
    PluginDescriptor expected;
  } cases[] = {
      {"ss://1.2.3.4:443;plugin=vest-udp;outbound=vmess;mode=tls;host=node7;",
       {"1.2.3.4", 443, "vest-udp", "vmess;mode", "", "tls", "node7"}},
      {"ss://1.2.3.4:", {"1.2.3.4", 0, "", "", "", "", ""}},
      {"ss://1.2.3.4:80;plugin=vest-tcp", {"1.2.3.4", 80, "", "", "", "", ""}},  // no ";" after the plugin
      {"ss://1.2.3.4:80;host=my-node.lan;", {"1.2.3.4", 80, "", "", "", "", "my"}},
      {"ss%3A%2F%2F10.0.0.1%3A8443%3Bplugin%3Dvest-tcp%3Bmode%3Dquic%3BquicHeader%3Dutp%3B",
       {"10.0.0.1", 8443, "vest-tcp", "", "utp", "quic", ""}},
      {"ss://9.9.9.9:1;plugin=a+b;mode=%zz;", {"9.9.9.9", 1, "", "", "", "", ""}},  // "a b", "%zz": no match
      {"nothing here", {}},
      {"ss://1.2.3.4:99999999999999;", {"1.2.3.4", INT32_MAX, "", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    const PluginDescriptor d = ParsePluginDescriptor(c.text);
    EXPECT_EQ(d.ip, c.expected.ip) << c.text;
    EXPECT_EQ(d.port, c.expected.port) << c.text;
    EXPECT_EQ(d.plugin, c.expected.plugin) << c.text;
    EXPECT_EQ(d.outbound, c.expected.outbound) << c.text;
    EXPECT_EQ(d.quicHeader, c.expected.quicHeader) << c.text;
    EXPECT_EQ(d.mode, c.expected.mode) << c.text;
    EXPECT_EQ(d.host, c.expected.host) << c.text;
  }
  // Long enough to overflow the stack of the pattern matcher: not read.
  const PluginDescriptor huge = ParsePluginDescriptor("ss://1.2.3.4:1;plugin=" + std::string(200000, 'a') + ";");
  // An input that is too long gives an empty descriptor as a whole: even the address in front of
  // the long field is missing. 900 characters still pass.
  EXPECT_TRUE(huge.ip.empty() && huge.plugin.empty());
  const PluginDescriptor long_ok = ParsePluginDescriptor("ss://1.2.3.4:1;plugin=" + std::string(900, 'a') + ";");
  EXPECT_EQ(long_ok.plugin.size(), 900u);

  // The list starts with three stale entries to show that parsing replaces them. The number 7 is
  // skipped, so positions in the result need not match the array: list[1] comes from its third
  // element.
  std::vector<PluginDescriptor> list(3);
  Json::Value plugins(Json::arrayValue);
  plugins.append("ss://1.1.1.1:1;");
  plugins.append(7);
  plugins.append("ss://2.2.2.2:2;");
  ParsePluginDescriptors(plugins, &list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].ip, "2.2.2.2");
}

TEST(V2rayConfig, GoldenDocumentsWithCrLfLineEnds) {
  for (const char* name : {"socks", "vmess_tls"}) {
    const std::string descriptor = std::string(name) == "socks"
                                       ? "ss://10.77.6.2:1080;plugin=vest-tcp;mode=none;"
                                       : "ss://1.2.3.4:443;plugin=vest-udp;outbound=vmess;mode=tls;host=node7;";
    std::string text, error;
    ASSERT_TRUE(BuildV2rayConfig(Settings(descriptor), &text, &error));
    // The comparison is byte for byte, so key order, spacing and line ends count as well.
    EXPECT_EQ(text, Fixture(std::string(name) + ".json")) << name;
  }
}

TEST(V2rayConfig, ModeWordsSwitchTheTransport) {
  struct Case {
    // One mode can switch two things: "http;tls" sets both the network and the security. "quick"
    // selects quic like the word itself, yet keeps the server name that "quic" leaves empty.
    const char* mode;
    const char* network;
    const char* security;
    const char* server_name;
    // The last of the credentials set in Settings, present only when the network is quic.
    const char* quic_key;
    const char* tcp_header;
  } cases[] = {
      {"tls", "tcp", "tls", "node7", "", "none"},
      {"quic", "quic", "none", "", "pwntk5pchvs6zgbco", "none"},
      {"quick", "quic", "none", "node7", "pwntk5pchvs6zgbco", "none"},
      {"http;tls", "http", "tls", "node7", "", "none"},
      {"tcp", "tcp", "none", "", "", "http"},
  };
  for (const auto& c : cases) {
    const auto doc =
        Build(std::string("ss://1.2.3.4:443;plugin=vest-udp;outbound=vmess;mode=") + c.mode + ";host=node7;");
    // Every section looked up below must exist whatever the transport is, because the document is
    // const and looking up a missing key there is undefined.
    const auto& stream = doc["outbounds"][0]["streamSettings"];
    EXPECT_EQ(stream["network"], c.network) << c.mode;
    EXPECT_EQ(stream["security"], c.security) << c.mode;
    EXPECT_EQ(stream["tlsSettings"]["serverName"], c.server_name) << c.mode;
    EXPECT_EQ(stream["quicSettings"]["key"], c.quic_key) << c.mode;
    EXPECT_EQ(stream["tcpSettings"]["header"]["type"], c.tcp_header) << c.mode;
    EXPECT_EQ(doc["outbounds"][0]["protocol"], "vmess") << c.mode;
  }
}

TEST(V2rayConfig, AValueThatIsNotUtf8FailsTheStepInsteadOfThrowing) {
  V2raySettings s = Settings("ss://1.2.3.4:443;plugin=vest-udp;outbound=vmess;mode=tls;");
  // Neither byte can occur in UTF-8, and the JSON library throws when it writes such a string; the
  // builder has to turn that into false and an error text. The host is set directly, past the
  // descriptor parser.
  s.host = "\xff\xfe";
  std::string text, error;
  EXPECT_FALSE(BuildV2rayConfig(s, &text, &error));
  EXPECT_FALSE(error.empty());
}

TEST(CoreLines, BannerRunningAndFailureLines) {
  std::string version;
  EXPECT_EQ(ClassifyCoreLine("V2Ray 9.8.7 (user) 2023", &version), CoreLine::kNothing);
  // The version is the text between "V2Ray " and the opening parenthesis, so its trailing space is
  // kept.
  EXPECT_EQ(version, "9.8.7 ");
  // The version remembered from the banner is enough: a later line that contains it means the core
  // is running.
  EXPECT_EQ(ClassifyCoreLine("something about 9.8.7 here", &version), CoreLine::kRunning);
  std::string none;
  EXPECT_EQ(ClassifyCoreLine("V2Ray 1.0 no paren", &none), CoreLine::kNothing);
  EXPECT_EQ(none, "");
  // No banner has been seen for these lines, so their own words decide. "Failed to start" is not
  // enough without a known cause, and "main: failed" counts only at the start of a line.
  struct Case {
    const char* line;
    CoreLine expected;
  } cases[] = {
      {"2023/05/18 [Warning] v2ray.com/core: V2Ray 4.34.0 started", CoreLine::kRunning},
      {"Failed to start: app/proxyman/inbound: failed to listen TCP on 8892", CoreLine::kFailed},
      {"Failed to start: something else", CoreLine::kNothing},
      {"main: failed to read config files", CoreLine::kFailed},
      {"x main: failed later in the line", CoreLine::kNothing},
      {"accepted tcp:127.0.0.1:80", CoreLine::kNothing},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyCoreLine(c.line, &none), c.expected) << c.line;
}

// Root keeps the inbound's own port; each desktop user has one of their
// own, so two users connected at once neither clash nor share a core.
TEST(V2rayConfig, EachUserHasAnInboundPortOfTheirOwn) {
  EXPECT_EQ(HttpPortForUser(0), 8892);
  std::set<int32_t> ports;
  // The samples run from ordinary desktop users to almost the largest 32-bit id, where careless
  // arithmetic would leave the port range.
  for (uint32_t uid : {1000u, 1001u, 60001u, 65534u, 4294967294u}) {
    const int32_t port = HttpPortForUser(uid);
    EXPECT_GT(port, 8892) << uid;
    EXPECT_LT(port, 65536) << uid;
    ports.insert(port);
  }
  // A set drops duplicates, so five entries mean that no two of these users share a port.
  EXPECT_EQ(ports.size(), 5u);
}

}  // namespace
