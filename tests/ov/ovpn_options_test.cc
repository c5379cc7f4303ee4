/*
 * Tests the check that a profile passes before the engine may run it. SplitOptionLine breaks a
 * line into words by the engine's own quoting rules, so that the check and the engine see the same
 * directive name. CheckConfigText applies the general rules and returns a reason, or nothing when
 * the text is accepted. CheckClientProfile refuses what the general check refuses and demands a
 * plain client besides. WithNoBind then adds the directive that keeps the engine from binding a
 * port.
 */
#include "ov/openvpn/ovpn_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using Words = std::vector<std::string>;

// Two results need keeping apart: no value means the line cannot be split and must be refused,
// while an empty list is just a blank line or a comment. A '#' starts a comment only at the
// beginning of a word, so "3#x" stays one word. Inside single quotes a backslash is an ordinary
// character, so 'e\f' keeps it.
TEST(OvpnOptions, SplitsLinesAsTheEngineDoes) {
  struct Case {
    std::string line;
    std::optional<Words> words;
  } cases[] = {
      {"up /bin/sh", Words{"up", "/bin/sh"}},
      {"  \"up\"  x\r\n", Words{"up", "x"}},
      {"'up' x", Words{"up", "x"}},
      {"\\up x", std::nullopt},  // an escape the engine refuses
      {"u\\ p x", Words{"u p", "x"}},
      {"a\\\\b \"c\\\"d\" 'e\\f'", Words{"a\\b", "c\"d", "e\\f"}},
      {"pull-filter ignore \"ping-restart\"", Words{"pull-filter", "ignore", "ping-restart"}},
      {"# up x", Words{}},
      {"; up x", Words{}},
      {"verb 3 #up x", Words{"verb", "3"}},
      {"verb 3 \\#up", Words{"verb", "3"}},  // an escaped '#' still starts a comment
      {"verb 3#x", Words{"verb", "3#x"}},
      {"\"unterminated", std::nullopt},
      {"'unterminated", std::nullopt},
      {"trailing\\", std::nullopt},
      {"\"\" x", Words{"", "x"}},
      {"", Words{}},
  };
  // Splitting differently from the engine would let a directive hide behind quotes or escapes, so
  // the words have to match exactly.
  for (const auto& c : cases) EXPECT_EQ(ov::SplitOptionLine(c.line), c.words) << c.line;
}

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(CORVEX_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char kPem[] =
    "<ca>\n-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUQ2xhYkNBAAAAAAAAAAAAAAAAAAAwCgYIKoZIzj0EAwIw\n"
    "-----END CERTIFICATE-----\n</ca>\n";

TEST(OvpnOptions, AcceptsTheLabProfilesByteForByte) {
  for (const char* name : {"lab/backend/templates/lab-free", "lab/backend/templates/lab-vip"}) {
    const std::string profile = ReadSource(name) + kPem;  // as lab/up serves them
    ASSERT_GT(profile.size(), 100u);
    EXPECT_EQ(ov::CheckConfigText(profile), std::nullopt) << name;
  }
  // A text like the one the client puts together itself: CR LF line ends, an inline block, and
  // directives both with and without the leading "--". The check must not refuse our own lines.
  const std::string with_ours =
      "client\r\ndev tun\r\nauth-user-pass\r\n<tls-crypt>\r\nkey data\r\n</tls-crypt>\r\n\r\nproto udp\r\n"
      "remote 10.77.1.2 1194\r\n\r\nobscure-key k1\r\n\r\ncipher AES-128-GCM\r\n--register-dns\r\n--tap-sleep 1\r\n"
      "--set-interface-metric 10\r\n--ping-exit 40\r\n--ignore-remote-ping-rec-config\r\nconnect-retry-max 1\r\n"
      "--ping-timer-rem\r\nexplicit-exit-notify 1\r\ncrash-handle-report-ip 127.0.10.1\r\n";
  EXPECT_EQ(ov::CheckConfigText(with_ours), std::nullopt);
  // One byte order mark at the very start is allowed. The literal is split because the 'c' of
  // "client" is a hex digit and would be read as part of the \xBF escape.
  EXPECT_EQ(ov::CheckConfigText("\xEF\xBB\xBF"
                                "client\n"),
            std::nullopt);
  // Level 1 is accepted, since it allows no user scripts; level 2 and the directive without a
  // number are among the refused forms below.
  EXPECT_EQ(ov::CheckConfigText("script-security 1\n"), std::nullopt);
}

TEST(OvpnOptions, RefusesEveryHostileForm) {
  // 7 characters and 250 more make 257 before the line end. Such a line is refused although the
  // directive itself is harmless, because a reader with a smaller buffer would take its rest for a
  // new line.
  const std::string long_line = "verb 3 " + std::string(250, 'x') + "\n";
  // Here the long line stands inside an inline block: 254 letters and the closing tag make 259
  // characters. The contents of a block are thus no way around the refusal, and the "up" behind it
  // does not get through.
  const std::string split_escape = "<ca>\n" + std::string(254, 'A') + "</ca>\nup /bin/sh\n</ca>\n";
  // The elements are std::string rather than char pointers so that one of them can contain a NUL.
  // That entry gives its length of 12, because the text would otherwise end after "verb 3".
  const std::string cases[] = {
      "up /tmp/x.sh\n",
      "\"up\" /tmp/x.sh\n",
      "'up' /tmp/x.sh\n",
      "\\up /tmp/x.sh\n",
      "--up /tmp/x.sh\n",
      "UP /tmp/x.sh\n",                      // unknown to the engine: no reason to let it through
      "client\n\xEF\xBB\xBFup /tmp/x.sh\n",  // a mark not at the start is part of the name
      "\xEF\xBB\xBF\xEF\xBB\xBFup /tmp/x.sh\n",
      "down /bin/sh\n",
      "route-up /bin/sh\n",
      "plugin /lib/x.so\n",
      "engine dynamic\n",
      "pkcs11-providers /lib/p.so\n",
      "providers legacy\n",
      "auth-user-pass /etc/shadow\n",
      "askpass /etc/shadow\n",
      "http-proxy 10.0.0.1 8080 /etc/shadow\n",
      "socks-proxy 10.0.0.1 1080 /etc/shadow\n",
      "ca /etc/shadow\n",
      "cert /etc/shadow\n",
      "key /etc/shadow\n",
      "tls-auth /etc/shadow 1\n",
      "tls-crypt /etc/shadow\n",
      "crl-verify /etc/shadow\n",
      "config /etc/other.conf\n",
      "log /etc/passwd\n",
      "status /tmp/s\n",
      "writepid /etc/passwd\n",
      "management 0.0.0.0 1\n",
      "management-hold\n",
      "script-security 2\n",
      "script-security\n",
      "setenv opt up /bin/sh\n",
      "<connection>\nremote 10.0.0.1\n</connection>\n",
      "<ca>\nno end\n",
      "verb 3\vup x\n",
      "verb 3\rup x\n",
      std::string("verb 3\0up x\n", 12),
      long_line,
      split_escape,
  };
  for (const auto& c : cases) EXPECT_TRUE(ov::CheckConfigText(c).has_value()) << c;
}

TEST(OvpnOptions, TheReasonNamesTheDirectiveAndLine) {
  // Lines are counted from 1, and the directive is named as the engine would read it, without the
  // quotes around it.
  EXPECT_EQ(ov::CheckConfigText("client\n'up' /x\n"), "line 2: the profile sets \"up\"");
}

}  // namespace

namespace {

// What the engine runs as root is a client's profile: it connects, binds no
// port, and sends networks through the tunnel only.
TEST(OvpnOptions, OnlyAClientProfileIsRunAsRoot) {
  // The part every case shares. On its own it is refused, so the lines put in front of it decide
  // each result.
  const std::string base = "dev tun\nremote 10.0.0.1 1194\n";
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"client\n" + base, true},
      {"pull\ntls-client\n" + base, true},
      {"client\nproto tcp-client\nport 443\n" + base, true},
      {"client\nproto udp6\n" + base, true},
      {"client\nroute 10.1.0.0 255.255.0.0\nroute 10.2.0.0 255.255.0.0 vpn_gateway 5\n" + base, true},
      {"client\nroute 10.3.0.0 255.255.0.0 default\nroute-ipv6 fd00::/8\nredirect-gateway def1\n" + base, true},
      {base, false},                                 // point to point
      {"tls-client\n" + base, false},                // ... with TLS
      {"pull\n" + base, false},                      // pull alone is no client
      {"client\nproto tcp-server\n" + base, false},  // listens
      {"client\nproto udp\nproto tcp6-server\n" + base, false},
      {"client\nproto\n" + base, false},
      {"client\nroute 198.51.100.0 255.255.255.0 10.50.0.7\n" + base, false},
      {"client\nroute 198.51.100.0 255.255.255.0 net_gateway\n" + base, false},
      {"client\nroute-ipv6 2001:db8::/32 fe80::1\n" + base, false},
      {"client\n\"proto\" 'tcp-server'\n" + base, false},  // whatever the spelling
  };
  // "client" may also be spelled as "pull" together with "tls-client", but either of these alone
  // is refused. A route may leave out its gateway or give vpn_gateway or default; an address of
  // its own or net_gateway would lead outside the tunnel. A later bad "proto" is refused even
  // after a good one.
  for (const auto& c : cases) EXPECT_EQ(!ov::CheckClientProfile(c.text).has_value(), c.accepted) << c.text;
  // Everything the general check refuses stays refused.
  EXPECT_TRUE(ov::CheckClientProfile("client\nup /x\n").has_value());
  // The text has no line end here, so one is added first; otherwise the last line would become
  // "port 22nobind". The next case ends properly and must not gain a blank line.
  EXPECT_EQ(ov::WithNoBind("client\nport 22"), "client\nport 22\nnobind\n");
  EXPECT_EQ(ov::WithNoBind("client\n"), "client\nnobind\n");
}

}  // namespace
