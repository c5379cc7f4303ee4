/*
 * Checks the VICI message codec and the functions that interpret charon's log lines, with no
 * daemon running. Sections are nested in memory, encoded to a byte string and decoded into a fresh
 * section; broken byte strings written by hand go straight to the decoder. The log tests are
 * tables that pair a line with its expected error code or DNS server, and share no state with the
 * codec tests.
 */
#include "platform/sys/vici.h"

#include <gtest/gtest.h>

#include "platform/compat/ras.h"

namespace {

TEST(ViciMessage, RoundTripsSectionsListsAndValues) {
  sys::ViciSection remote;
  remote.Set("auth", "pubkey").List("cacerts", {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"});
  sys::ViciSection conn;
  conn.Set("version", "2").List("remote_addrs", {"10.77.2.2"}).Add("remote", remote);
  sys::ViciSection message;
  // The explicit length 2 keeps the zero byte; built from the bare literal, the string would end
  // before it and be empty.
  message.Add("corvexvpnVPN", conn).Set("binary", std::string("\0\xff", 2));
  std::string wire;
  ASSERT_TRUE(sys::EncodeViciMessage(message, &wire));
  // A key/value: type 3, name length, name, 16-bit value length, value.
  EXPECT_NE(wire.find(std::string("\x03\x06"
                                  "binary\x00\x02\x00\xff",
                                  12)),
            std::string::npos);
  sys::ViciSection back;
  ASSERT_TRUE(sys::DecodeViciMessage(wire, &back));
  // Stops the test on a missing section, since the next lines dereference the result of Find.
  ASSERT_NE(back.Find("corvexvpnVPN"), nullptr);
  EXPECT_EQ(back.Find("corvexvpnVPN")->Get("version"), "2");
  EXPECT_EQ(back.Find("corvexvpnVPN")->GetList("remote_addrs"), std::vector<std::string>{"10.77.2.2"});
  EXPECT_EQ(back.Find("corvexvpnVPN")->Find("remote")->GetList("cacerts").size(), 1u);
  EXPECT_EQ(back.Get("binary"), std::string("\0\xff", 2));
}

TEST(ViciMessage, MalformedInputIsRefused) {
  // The literals are split after a hex escape because a following a, b or c would be read as more
  // of its digits. The sizes are given so that zero bytes do not end the strings.
  const std::string cases[] = {
      std::string("\x03\x05"
                  "abc",
                  5),  // name runs past the end
      std::string("\x03\x01"
                  "a\x00\x09"
                  "x",
                  6),  // value runs past the end
      std::string("\x01\x01"
                  "a",
                  3),          // section never closed
      std::string("\x02", 1),  // end of a section never opened
      std::string("\x04\x01"
                  "a\x05\x00\x01",
                  6),           // list never closed
      std::string("\x09", 1),   // unknown element
      std::string(40, '\x01'),  // nested beyond reason
  };
  for (const auto& c : cases) {
    sys::ViciSection out;
    // The length printed on failure points to the case, though 6 and 1 each fit two of them.
    EXPECT_FALSE(sys::DecodeViciMessage(c, &out)) << c.size();
  }
  sys::ViciSection too_long;
  // A name's length is a single byte on the wire, so 255 is the longest that fits. The encoder has
  // to report failure here, as 256 cut to one byte would become 0.
  too_long.Set(std::string(256, 'k'), "v");
  std::string wire;
  EXPECT_FALSE(sys::EncodeViciMessage(too_long, &wire));
}

TEST(RasErrors, FromCharonLogLines) {
  // The wording decides the code: the second line holds no number and still gives 691. A line that
  // reports no failure gives 0.
  struct Case {
    const char* line;
    int code;
  } cases[] = {
      {"EAP-MS-CHAPv2 failed with error ERROR_AUTHENTICATION_FAILED: 'E=691 R=1 C=...'", 691},
      {"received AUTHENTICATION_FAILED notify error", 691},
      {"received NO_PROPOSAL_CHOSEN notify error", 13868},
      {"no trusted RSA public key found for '10.77.2.2'", 13801},
      {"giving up after 5 retransmits", 809},
      {"establishing CHILD_SA corvexvpnVPN{1}", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::ras::ClassifyLogLine(c.line), c.code) << c.line;
  // A load error is judged by the setting it names: rejected cacerts give the same 13801 as an
  // untrusted key, while the other two give 711.
  EXPECT_EQ(sys::ras::ClassifyLoadError("invalid value for: cacerts, config discarded"), 13801);
  EXPECT_EQ(sys::ras::ClassifyLoadError("invalid value for: remote_addrs, config discarded"), 711);
  EXPECT_EQ(sys::ras::ClassifyLoadError("no answer"), 711);
}

TEST(RasDns, TheAssignedServersComeFromTheResolverHandlersLines) {
  struct Case {
    const char* line;
    const char* server;  // nullptr: none
  } cases[] = {
      {"installing DNS server 10.99.2.1 to /run/charon/resolv.conf", "10.99.2.1"},
      {"installing DNS server fd00:99::1 via resolvconf", "fd00:99::1"},
      {"installing DNS server 10.99.2.1", "10.99.2.1"},
      {"installing DNS server evil;rm to /etc/resolv.conf", nullptr},
      {"removing DNS server 10.99.2.1 from /etc/resolv.conf", nullptr},
      {"handling INTERNAL_IP4_DNS attribute failed", nullptr},
  };
  for (const auto& c : cases) {
    const auto server = sys::ras::AssignedDnsServer(c.line);
    if (c.server) {
      // An assertion, not an expectation, because the next line dereferences the result.
      ASSERT_TRUE(server) << c.line;
      EXPECT_EQ(*server, c.server);
    } else {
      EXPECT_FALSE(server) << c.line;
    }
  }
}

}  // namespace
