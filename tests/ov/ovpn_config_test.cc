/*
 * Checks how a ConfigInput becomes the engine's configuration file and command line.
 * BuildConfigLines puts the parts in order, RenderConfigText checks them and joins them into text,
 * WriteConfigFile stores that text, and BuildArguments names the file to the engine.
 * RenderConfigText returns a reason when it refuses and an empty optional when it succeeds, so a
 * value means failure. The generated user name and password are tested here as well.
 */
#include "ov/openvpn/ovpn_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/test_support/temp_dir.h"

namespace {

TEST(OvpnConfig, LinesInOrder) {
  ov::ConfigInput in;
  in.template_text = "client\ndev tun";
  in.protocol = "UDP";  // only the exact "udp" is UDP
  in.server_ip = "10.77.1.2";
  in.server_port = 443;
  in.extra_lines = {"cipher AES-128-GCM", "--ping-exit 40"};
  // Without an obscure key its place holds an empty string, so the extra lines always start at
  // index 5. Any protocol other than exactly "udp" becomes tcp-client.
  EXPECT_EQ(ov::BuildConfigLines(in),
            (std::vector<std::string>{"client\ndev tun", "proto tcp-client", "remote 10.77.1.2 443", "", "",
                                      "cipher AES-128-GCM", "--ping-exit 40"}));
  in.protocol = "udp";
  in.obscure_key = "k1";
  auto lines = ov::BuildConfigLines(in);
  EXPECT_EQ(lines[1], "proto udp");
  EXPECT_EQ(lines[4], "obscure-key k1");
}

TEST(OvpnConfig, TextHasCrLfLineEndsAndTheFileIsPrivate) {
  testing_support::ScopedTempDir temp;
  ov::ConfigInput in;
  in.template_text = "client\ndev tun\n";
  in.protocol = "udp";
  in.server_ip = "10.0.0.1";
  in.server_port = 1194;
  std::string text;
  ASSERT_FALSE(ov::RenderConfigText(in, &text));
  // Every element gets its own CR LF. The template already ends with a line end, which gives the
  // first blank line; the two empty elements after the remote line give the last two.
  EXPECT_EQ(text, "client\r\ndev tun\r\n\r\nproto udp\r\nremote 10.0.0.1 1194\r\n\r\n\r\n");

  // A link planted where the file goes is replaced, never followed.
  const std::string path = temp.file("client.ovpn.tmp");
  ASSERT_EQ(symlink(temp.file("target").c_str(), path.c_str()), 0);
  ASSERT_TRUE(ov::WriteConfigFile(path, text));
  struct stat st {};
  // lstat looks at the path itself; stat would follow a link and could not show that it was
  // replaced.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(temp.file("target")));
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), text);
  // The directory is not created on demand: a missing one makes the write fail.
  EXPECT_FALSE(ov::WriteConfigFile(temp.path() + "/missing/dir/x", text));
}

TEST(OvpnConfig, ValuesThatCouldAddDirectivesAreRefused) {
  // Each case spoils a single value and leaves the others acceptable, so the refusal can be traced
  // to it. The text with a NUL carries its length of 10, as it would otherwise end at the NUL.
  struct Case {
    const char* what;
    std::string ip;
    std::string obscure_key;
    std::string extra;
  } cases[] = {
      {"a directive after the host", "10.0.0.1\nscript-security 2\nup /bin/sh", "", ""},
      {"a host name", "node.example", "", ""},
      {"an address and a port", "10.0.0.1 443", "", ""},
      {"an empty host", "", "", ""},
      {"a line end in the obscure key", "10.0.0.1", "k\rup /bin/sh", ""},
      {"a line end in a cipher line", "10.0.0.1", "", "cipher AES-128-GCM\nup /bin/sh"},
      {"a NUL in a cipher line", "10.0.0.1", "", std::string("cipher x\0y", 10)},
      {"a downloaded cipher line that loads a plugin", "10.0.0.1", "", "plugin /tmp/evil.so"},
  };
  for (const auto& c : cases) {
    ov::ConfigInput in{"client", "udp", c.ip, 1194, c.obscure_key, {}};
    // An empty extra means no extra line at all, not an empty one.
    if (!c.extra.empty()) in.extra_lines.push_back(c.extra);
    // A refusal must leave the output alone, so a caller cannot pick up half a configuration.
    std::string text = "untouched";
    EXPECT_TRUE(ov::RenderConfigText(in, &text).has_value()) << c.what;
    EXPECT_EQ(text, "untouched") << c.what;
  }
  // Only literal addresses are accepted as a host, IPv4 and IPv6 alike.
  for (const char* ip : {"10.77.1.2", "::1", "fd00::2", "203.0.113.7"}) {
    std::string text;
    EXPECT_FALSE(ov::RenderConfigText({"client", "tcp", ip, 443, "k1", {"cipher AES-256-GCM"}}, &text)) << ip;
  }
}

TEST(OvpnConfig, GeneratedCredentials) {
  // The fixed seed gives the same 200 names in every run, so a failure can be repeated.
  std::mt19937 rng(42);
  for (int i = 0; i < 200; ++i) {
    std::string user = ov::GenerateUserName(rng);
    ASSERT_EQ(user.size(), 20u);
    EXPECT_EQ(user[0], 't');
    // MOD 17,16 validation: over all 19 digits the last step's sum is 1.
    int p = 16, s = 0;
    for (char c : user.substr(1)) {
      // The digits are hexadecimal with lower case letters, so 'a' counts as 10 and 'f' as 15.
      int d = c <= '9' ? c - '0' : c - 'a' + 10;
      s = (p + d) % 16;
      if (s == 0) s = 16;
      p = (2 * s) % 17;
    }
    EXPECT_EQ(s, 1) << user;
  }
  // With only zeros, p goes 16, 15, 13, 9, 1, 2, 4, 8 and back to 16, every 8 steps. After 18
  // zeros it is 13, and 13 + 4 = 17 leaves 1 modulo 16, so the check digit is 4.
  EXPECT_EQ(ov::Mod1716CheckDigit("000000000000000000"), 4);
  std::string password = ov::GeneratePassword(rng);
  EXPECT_EQ(password.size(), 36u);
  EXPECT_EQ(password[8], '-');
}

TEST(OvpnConfig, ArgumentsAreSeparateWordsAndForbidScriptsAfterTheFile) {
  // For OpenVPN a later option overrides an earlier one, so --script-security 1 must follow
  // --config to win over the file. --management-client makes the engine connect to the socket
  // instead of opening it, and --remap-usr1 turns a soft restart into an exit.
  auto args = ov::BuildArguments("/opt/corvex/Driver32/vpncore", "/run/corvexvpn/c/client.ovpn.tmp",
                                 "/run/corvexvpn/c/mgmt.sock");
  EXPECT_EQ(args, (std::vector<std::string>{"/opt/corvex/Driver32/vpncore", "--config",
                                            "/run/corvexvpn/c/client.ovpn.tmp", "--script-security", "1",
                                            "--management", "/run/corvexvpn/c/mgmt.sock", "unix", "--auth-nocache",
                                            "--management-hold", "--management-client", "--management-query-passwords",
                                            "--management-up-down", "--remap-usr1", "SIGTERM"}));
}

}  // namespace
