#include "ov/openvpn/ovpn_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/test_support/temp_dir.h"

namespace {

TEST(OvpnConfig, LinesInOrder) {
  ov::ConfigInput in;
  in.template_text = L"client\ndev tun";
  in.protocol = "UDP";  // only the exact "udp" is UDP
  in.server_ip = "10.77.1.2";
  in.server_port = 443;
  in.extra_lines = {L"cipher AES-128-GCM", L"--ping-exit 40"};
  EXPECT_EQ(ov::BuildConfigLines(in),
            (std::vector<std::wstring>{L"client\ndev tun", L"proto tcp-client", L"remote 10.77.1.2 443", L"",
                                       L"", L"cipher AES-128-GCM", L"--ping-exit 40"}));
  in.protocol = "udp";
  in.obscure_key = "k1";
  auto lines = ov::BuildConfigLines(in);
  EXPECT_EQ(lines[1], L"proto udp");
  EXPECT_EQ(lines[4], L"obscure-key k1");
}

TEST(OvpnConfig, FileHasCrLfLineEnds) {
  testing_support::ScopedTempDir temp;
  ov::ConfigInput in;
  in.template_text = L"client\ndev tun\n";
  in.protocol = "udp";
  in.server_ip = "10.0.0.1";
  in.server_port = 1194;
  ASSERT_TRUE(ov::WriteConfigFile(temp.file("client.ovpn.tmp"), in));
  std::ifstream f(temp.file("client.ovpn.tmp"), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), "client\r\ndev tun\r\n\r\nproto udp\r\nremote 10.0.0.1 1194\r\n\r\n\r\n");
  in.template_text.clear();
  EXPECT_FALSE(ov::WriteConfigFile(temp.file("other.ovpn"), in));
  EXPECT_FALSE(ov::WriteConfigFile(temp.path() + "/missing/dir/x", ov::ConfigInput{L"client", "udp", "1", 1, "", {}}));
}

TEST(OvpnConfig, TemplateCheck) {
  for (const wchar_t* bad : {L"client\nup /tmp/x.sh", L"--down /bin/sh", L"  plugin /lib/x.so", L"log /etc/passwd",
                             L"script-security 2", L"management 0.0.0.0 1", L"management-hold",
                             L"STATUS /tmp/s", L"config other.conf"}) {
    EXPECT_TRUE(ov::CheckTemplate(bad).has_value()) << bad;
  }
  for (const wchar_t* good : {L"client\ndev tun\nremote-cert-tls server", L"# up /x\n; down /y",
                              L"script-security 1", L"auth-user-pass", L"pull-filter ignore \"route\""}) {
    EXPECT_FALSE(ov::CheckTemplate(good).has_value()) << good;
  }
}

TEST(OvpnConfig, GeneratedCredentials) {
  std::mt19937 rng(42);
  for (int i = 0; i < 200; ++i) {
    std::string user = ov::GenerateUserName(rng);
    ASSERT_EQ(user.size(), 20u);
    EXPECT_EQ(user[0], 't');
    // MOD 17,16 validation: over all 19 digits the last step's sum is 1.
    int p = 16, s = 0;
    for (char c : user.substr(1)) {
      int d = c <= '9' ? c - '0' : c - 'a' + 10;
      s = (p + d) % 16;
      if (s == 0) s = 16;
      p = (2 * s) % 17;
    }
    EXPECT_EQ(s, 1) << user;
  }
  EXPECT_EQ(ov::Mod1716CheckDigit("000000000000000000"), 4);
  std::string password = ov::GeneratePassword(rng);
  EXPECT_EQ(password.size(), 36u);
  EXPECT_EQ(password[8], '-');
}

TEST(OvpnConfig, ArgumentsAreSeparateWords) {
  auto args = ov::BuildArguments("/opt/corvex/Driver32/vpncore", "/opt/corvex/Driver32/client.ovpn.tmp", 12345);
  EXPECT_EQ(args, (std::vector<std::string>{"/opt/corvex/Driver32/vpncore", "--config",
                                            "/opt/corvex/Driver32/client.ovpn.tmp", "--management", "127.0.0.1",
                                            "12345", "--auth-nocache", "--management-hold", "--management-client",
                                            "--management-query-passwords", "--remap-usr1", "SIGTERM"}));
}

}  // namespace
