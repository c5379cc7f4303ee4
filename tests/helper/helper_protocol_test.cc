// The helper's frames and messages, without a socket.
#include <gtest/gtest.h>

#include <random>

#include "helper/helper_protocol.h"
#include "helper/helper_server.h"
#include "helper/peer_access.h"
#include "helper/tunnel_grants.h"
#include "platform/sys/helper_wire.h"

namespace {

// Checks the helper's message format and access rules by calling its functions directly. Bytes
// pass through two layers: sys::HelperFrameReader cuts a stream into whole messages, then
// ParseIncoming, ParseResponse and ParseEvent turn each message's text into a typed value or a
// refusal. What the builders write is fed back to these parsers, so that client and helper stay in
// agreement. The later tests cover decisions made apart from the messages: which entry names are
// the daemon's, which peers may use the helper and whether a new tunnel may start.
TEST(HelperWire, FramesComeBackWhateverTheyAreCutInto) {
  // The second body is 35000 bytes, longer than the 4096-byte piece below, so its frame has to be
  // put together from several feeds.
  const std::string stream = sys::EncodeHelperFrame("{\"a\":1}") + sys::EncodeHelperFrame(std::string(70000 / 2, 'x'));
  // Pieces of 1 and 3 bytes split even the four-byte length in front of a body, 4096 puts the
  // whole first frame and the start of the second into one feed, and the full size delivers both
  // frames at once.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}, stream.size()}) {
    sys::HelperFrameReader reader;
    std::vector<std::string> got;
    for (size_t at = 0; at < stream.size(); at += piece) {
      // The last piece is trimmed to what is left of the stream. Next is then called until it is
      // empty, because one feed may complete more than one frame.
      ASSERT_TRUE(reader.Feed(stream.data() + at, std::min(piece, stream.size() - at)));
      while (auto message = reader.Next()) got.push_back(*message);
    }
    ASSERT_EQ(got.size(), 2u) << piece;
    EXPECT_EQ(got[0], "{\"a\":1}");
    EXPECT_EQ(got[1].size(), 35000u);
    EXPECT_FALSE(reader.broken());
  }
}

// A bad length leaves no way to tell where the next frame begins, so the reader must stay broken:
// even a well-formed frame fed afterwards is refused and yields nothing.
TEST(HelperWire, AnEmptyOrOversizedFrameBreaksTheStreamForGood) {
  // The lengths are 0, 65537 and 4294967295. The first two strings need their explicit size of 4,
  // since a plain literal would end at its first NUL. No body follows, so the length alone has to
  // cause the refusal.
  for (const std::string& header :
       {std::string("\0\0\0\0", 4), std::string("\0\1\0\1", 4), std::string("\xff\xff\xff\xff")}) {
    sys::HelperFrameReader reader;
    // The result is left unchecked: the test does not fix whether Feed or Next notices the bad
    // length, only that the reader is broken once both have run.
    reader.Feed(header.data(), header.size());
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.broken());
    const std::string good = sys::EncodeHelperFrame("{}");
    EXPECT_FALSE(reader.Feed(good.data(), good.size()));
    EXPECT_FALSE(reader.Next());
  }
  // The largest frame allowed still passes.
  sys::HelperFrameReader reader;
  // A body of exactly the cap, so a check that also refused equality would fail here.
  const std::string largest = sys::EncodeHelperFrame(std::string(sys::kMaxHelperFrame, 'y'));
  reader.Feed(largest.data(), largest.size());
  EXPECT_EQ(reader.Next()->size(), sys::kMaxHelperFrame);
}

// The fixed seed gives the same 2000 inputs on each run, so a failing round can be repeated.
TEST(HelperWire, RandomBytesNeverCrashAndNeverYieldMoreThanTheCap) {
  std::mt19937 random(7);
  // With the first two length bytes zeroed, the declared length is at most 65535. Bytes 00 00 00
  // 05 followed by five or more give a whole frame; a length beyond the bytes present yields no
  // message.
  for (int round = 0; round < 2000; ++round) {
    // Sizes run from 0 to 299, which includes empty input and input shorter than a length field.
    std::string bytes(random() % 300, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    // Small lengths now and then, so that whole frames also occur.
    if (bytes.size() >= 4 && round % 3 == 0) bytes[0] = bytes[1] = '\0';
    // A new reader for each round, because one broken by an earlier round would refuse everything
    // after it.
    sys::HelperFrameReader reader;
    reader.Feed(bytes.data(), bytes.size());
    // The parsers' results are dropped on purpose: arbitrary text may be refused, but both must
    // return.
    while (auto message = reader.Next()) {
      EXPECT_GT(message->size(), 0u);
      EXPECT_LE(message->size(), sys::kMaxHelperFrame);
      (void)helper::ParseIncoming(*message);
      (void)helper::ParseResponse(*message);
    }
  }
}

// Each row is one message text. A request is taken only if its id, its operation and each of its
// arguments pass; an argument the operation does not know is refused rather than ignored, and a
// missing one is named as missing.
TEST(HelperProtocol, OnlyNamedOperationsWithTheirOwnCheckedArgumentsAreTaken) {
  struct Case {
    const char* text;
    bool request;
    const char* error;  // part of it
  };
  // The refused rows mostly spoil one thing, and the error has to name it. An id must be a number
  // that fits 32 unsigned bits: 4294967295 passes, while 4294967296, -1 and the string "1" do not.
  // Line breaks are judged by field: the one ending the OpenVPN config is accepted, those in user
  // and servers are refused.
  const Case cases[] = {
      {R"({"type":"request","id":7,"op":"tunnel_device.status"})", true, ""},
      {R"({"type":"request","id":4294967295,"op":"engines.end_strays","args":{}})", true, ""},
      {R"({"type":"request","id":1,"op":"tunnel_device.ensure","args":{"dir":"/tmp"}})", false, "arguments"},
      {R"({"type":"request","id":1,"op":"run","args":{"argv":["/bin/sh"]}})", false, "unknown operation"},
      {R"({"type":"request","id":-1,"op":"tunnel_device.status"})", false, "id"},
      {R"({"type":"request","id":4294967296,"op":"tunnel_device.status"})", false, "id"},
      {R"({"type":"request","id":"1","op":"tunnel_device.status"})", false, "id"},
      {R"({"type":"request","id":1,"op":7})", false, "unknown operation"},
      {R"({"type":"event"})", false, "unknown message type"},
      {R"({"type":"hello"})", false, "version"},
      {R"([1,2])", false, "object"},
      {"not json", false, "object"},
      {R"({"type":"request","id":1,"op":"tunnel_device.status"} // a comment)", false, "object"},
      {R"({"type":"request","id":1,"op":"openvpn.start","args":{"config":"client\n"}})", true, ""},
      {R"({"type":"request","id":1,"op":"openvpn.start"})", false, "missing"},
      {R"({"type":"request","id":1,"op":"openvpn.start","args":{"config":""}})", false, "config"},
      {R"({"type":"request","id":1,"op":"openvpn.start","args":{"config":"x","path":"/etc/shadow"}})", false,
       "not taken"},
      {R"({"type":"request","id":1,"op":"openvpn.stop","args":{"tunnel":"3"}})", false, "tunnel"},
      {R"({"type":"request","id":1,"op":"ikev2.dial","args":{"entry":"CorvexVPN","server":"10.0.0.1","user":"u",)"
       R"("password":"cGFzcw==","ca":"-----BEGIN CERTIFICATE-----\n"}})",
       true, ""},
      {R"({"type":"request","id":1,"op":"ikev2.dial","args":{"entry":"../x","server":"10.0.0.1","user":"u",)"
       R"("password":"","ca":""}})",
       false, "entry"},
      {R"({"type":"request","id":1,"op":"ikev2.dial","args":{"entry":"E","server":"a b","user":"u",)"
       R"("password":"","ca":""}})",
       false, "server"},
      {R"({"type":"request","id":1,"op":"ikev2.dial","args":{"entry":"E","server":"h","user":"u\n",)"
       R"("password":"","ca":""}})",
       false, "user"},
      {R"({"type":"request","id":1,"op":"ikev2.dial","args":{"entry":"E","server":"h","user":"u",)"
       R"("password":"not base64!","ca":""}})",
       false, "password"},
      {R"({"type":"request","id":1,"op":"ikev2.dial","args":{"entry":"E","server":"h","user":"u",)"
       R"("password":"","ca":"/etc/ssl/key.pem"}})",
       false, "ca"},
      {R"({"type":"request","id":1,"op":"ikev2.hangup_entry","args":{"entry":"E","server":"h"}})", false, "not taken"},
      {R"({"type":"request","id":1,"op":"network.apply","args":{"servers":"10.8.1.1 fd00::53",)"
       R"("domains":"lab.example","ipv6":"no"}})",
       true, ""},
      {R"({"type":"request","id":1,"op":"network.apply","args":{"servers":"","domains":"","ipv6":"yes"}})", true, ""},
      {R"({"type":"request","id":1,"op":"network.apply","args":{"servers":"10.8.1.1
nameserver 6.6.6.6",)"
       R"("domains":"","ipv6":"no"}})",
       false, "servers"},
      {R"({"type":"request","id":1,"op":"network.apply","args":{"servers":"dns.example","domains":"",)"
       R"("ipv6":"no"}})",
       false, "servers"},
      {R"({"type":"request","id":1,"op":"network.apply","args":{"servers":"","domains":"a;options ndots:9",)"
       R"("ipv6":"no"}})",
       false, "domains"},
      {R"({"type":"request","id":1,"op":"network.apply","args":{"servers":"","domains":"","ipv6":"maybe"}})", false,
       "ipv6"},
      {R"({"type":"request","id":1,"op":"network.apply","args":{"servers":"","domains":"","ipv6":"no",)"
       R"("device":"eth0"}})",
       false, "not taken"},
      {R"({"type":"request","id":1,"op":"protection.set","args":{"endpoints":"udp/1194/10.77.1.2 esp/0/10.77.2.2",)"
       R"("through_tunnel":"yes","allow_lan":"no"}})",
       true, ""},
      {R"({"type":"request","id":1,"op":"protection.set","args":{"endpoints":"","through_tunnel":"no",)"
       R"("allow_lan":"yes"}})",
       true, ""},
      // Nothing but endpoints: no prefix, no other protocol, no word of nft's.
      {R"({"type":"request","id":1,"op":"protection.set","args":{"endpoints":"udp/1194/0.0.0.0/0",)"
       R"("through_tunnel":"no","allow_lan":"yes"}})",
       false, "endpoints"},
      {R"({"type":"request","id":1,"op":"protection.set","args":{"endpoints":"icmp/1/10.0.0.1",)"
       R"("through_tunnel":"no","allow_lan":"yes"}})",
       false, "endpoints"},
      {R"({"type":"request","id":1,"op":"protection.set","args":{"endpoints":"udp/53/10.0.0.1;accept",)"
       R"("through_tunnel":"no","allow_lan":"yes"}})",
       false, "endpoints"},
      {R"({"type":"request","id":1,"op":"protection.set","args":{"endpoints":"","through_tunnel":"tun0",)"
       R"("allow_lan":"yes"}})",
       false, "through_tunnel"},
      {R"({"type":"request","id":1,"op":"protection.set","args":{"endpoints":"","through_tunnel":"no",)"
       R"("allow_lan":"yes","device":"eth0"}})",
       false, "not taken"},
      {R"({"type":"request","id":1,"op":"protection.end"})", true, ""},
      {R"({"type":"request","id":1,"op":"lockdown.set","args":{"lockdown":"on","allow_lan":"no"}})", true, ""},
      {R"({"type":"request","id":1,"op":"lockdown.set","args":{"lockdown":"1","allow_lan":"no"}})", false, "lockdown"},
      {R"({"type":"request","id":1,"op":"block.set","args":{"servers":"10.77.1.2"}})", false, "unknown operation"},
      {R"({"type":"request","id":1,"op":"network.restore"})", true, ""},
  };
  for (const Case& c : cases) {
    const helper::Incoming in = helper::ParseIncoming(c.text);
    EXPECT_EQ(in.request.has_value(), c.request) << c.text;
    // Accepted rows have an empty error text, which find matches at position 0, so this line tests
    // only the refused ones. Matching a part leaves the rest of the wording free to change.
    EXPECT_NE(in.error.find(c.error), std::string::npos) << c.text << ": " << in.error;
  }
  // The hello without a version in the table is refused; with one, the number is handed on as it
  // was read.
  EXPECT_EQ(helper::ParseIncoming(R"({"type":"hello","version":2})").version, 2);
  // What the client writes, the helper reads.
  const auto request = helper::ParseIncoming(helper::RequestMessage(42, helper::Op::kTunnelDeviceReset)).request;
  ASSERT_TRUE(request);
  EXPECT_EQ(request->id, 42u);
  EXPECT_EQ(request->op, helper::Op::kTunnelDeviceReset);
  // A refusal is itself a valid response, parsed with ok false. An empty result means that the
  // message was no response at all, as with the hello below.
  const auto response = helper::ParseResponse(helper::ErrorMessage(42, "no"));
  ASSERT_TRUE(response);
  EXPECT_FALSE(response->ok);
  EXPECT_EQ(response->error, "no");
  EXPECT_FALSE(helper::ParseResponse(helper::HelloMessage(0)));
  // A refused request with a valid id is answered under that id.
  EXPECT_EQ(helper::ParseIncoming(R"({"type":"request","id":9,"op":"openvpn.stop"})").id, 9u);
}

// Sends arguments through RequestMessage and back through ParseIncoming, so a change to the
// encoding on one side only shows up here.
TEST(HelperProtocol, ArgumentsComeBackAsTheyWereSentBinaryPasswordsIncluded) {
  helper::Args args;
  args.entry = "CorvexVPN";
  args.server = "vpn.example.net";
  args.user = "user";
  // The explicit size of 5 keeps the leading NUL in the string. A lone 0xff is not valid UTF-8, so
  // these bytes cannot stand in JSON text as they are; the password travels as base64 and must
  // come back decoded.
  args.password = std::string("\0\x01\n\xff\"", 5);
  args.ca = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const auto request = helper::ParseIncoming(helper::RequestMessage(5, helper::Op::kIkev2Dial, args)).request;
  ASSERT_TRUE(request);
  EXPECT_EQ(request->args.entry, args.entry);
  EXPECT_EQ(request->args.server, args.server);
  EXPECT_EQ(request->args.password, args.password);
  EXPECT_EQ(request->args.ca, args.ca);
  // The tunnel has to be written as a number, since the table above refuses the string "3" for it.
  const auto stop = helper::ParseIncoming(helper::RequestMessage(6, helper::Op::kOpenVpnStop, helper::TunnelArgs(42)));
  ASSERT_TRUE(stop.request);
  EXPECT_EQ(stop.request->args.tunnel, 42u);
  helper::Args network;
  network.servers = helper::JoinWords({"10.8.1.1", "fd00::53"});
  network.domains = helper::JoinWords({"lab.example"});
  network.ipv6 = "no";
  const auto apply = helper::ParseIncoming(helper::RequestMessage(7, helper::Op::kNetworkApply, network)).request;
  ASSERT_TRUE(apply);
  EXPECT_EQ(helper::Words(apply->args.servers), (std::vector<std::string>{"10.8.1.1", "fd00::53"}));
  EXPECT_EQ(helper::Words(apply->args.domains), (std::vector<std::string>{"lab.example"}));
  // An empty string must give no words rather than one empty word, because network.apply accepts
  // empty servers and domains.
  EXPECT_TRUE(helper::Words("").empty());
  // Events carry their descriptors' count and a dial's progress.
  const auto event = helper::ParseEvent(helper::DialStateMessage(3, 14, 0));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->event, helper::kEventDialState);
  EXPECT_EQ(event->state, 14);
  EXPECT_EQ(helper::ParseEvent(helper::EventMessage(helper::kEventChannel, 3, 1))->fds, 1);
  // Declaring 9 descriptors does not make the response invalid: it still parses, with its count
  // set to 0.
  EXPECT_EQ(helper::ParseResponse(helper::ResponseMessage(1, Json::Value(), 9))->fds, 0);  // over the cap: none
}

// A daemon entry is a non-empty name, then "-u", then digits up to the end. "DE-u0" fits;
// "-u60001" has no name, "CorvexVPN-u" no digits, and "CorvexVPN-uid" goes on with letters.
TEST(HelperServer, OnlyItsOwnDaemonEntriesAreRepairedAtStart) {
  for (const char* name : {"CorvexVPN-u60001", "DE-u0"})
    EXPECT_TRUE(helper::HelperServer::IsDaemonEntryName(name)) << name;
  // A root client's own entry, and near misses.
  for (const char* name : {"CorvexVPN", "CorvexVPN-u", "-u60001", "CorvexVPN-u6x", "CorvexVPN-uid"}) {
    EXPECT_FALSE(helper::HelperServer::IsDaemonEntryName(name)) << name;
  }
}

// There are three ways in: user id 0 even without the group, kGroup as the primary group, or
// kGroup among the supplementary groups, which are the last value of each Peer.
TEST(HelperAccess, RootOrAMemberOfTheGroup) {
  constexpr gid_t kGroup = 60100;
  EXPECT_TRUE(MayUseHelper(Peer{0, 0, 1, {}}, kGroup));
  EXPECT_TRUE(MayUseHelper(Peer{1000, kGroup, 1, {}}, kGroup));
  EXPECT_TRUE(MayUseHelper(Peer{1000, 1000, 1, {27, kGroup}}, kGroup));
  EXPECT_FALSE(MayUseHelper(Peer{1000, 1000, 1, {27, 100}}, kGroup));
  EXPECT_FALSE(MayUseHelper(Peer{1000, 0, 1, {0}}, kGroup));  // root's group is not root
}

}  // namespace

namespace {

// One user's tunnel at a time, one per user; a user's own tunnels whose
// client is gone make way for the new one.
TEST(TunnelGrants, TheMachineCarriesOneUsersTunnel) {
  using helper::NewTunnel;
  // Each tunnel is a user id and whether its client is still there; the user asking is 1000.
  // Another user's tunnel refuses the start whatever its state, and outweighs leftovers of one's
  // own: {1000, false} with {1001, true} gives kRefuseOtherUser. With only own tunnels, a live
  // client refuses and dead ones are leftovers to clear first.
  const struct {
    std::vector<helper::TunnelSeen> tunnels;
    NewTunnel expected;
  } cases[] = {
      {{}, NewTunnel::kStart},
      {{{1000, false}}, NewTunnel::kStartAfterLeftovers},
      {{{1000, false}, {1000, false}}, NewTunnel::kStartAfterLeftovers},
      {{{1000, true}}, NewTunnel::kRefuseOwnActive},
      {{{1001, true}}, NewTunnel::kRefuseOtherUser},
      {{{1001, false}}, NewTunnel::kRefuseOtherUser},  // in its grace period, still another user's
      {{{1000, false}, {1001, true}}, NewTunnel::kRefuseOtherUser},
  };
  for (const auto& c : cases) EXPECT_EQ(helper::DecideNewTunnel(1000, c.tunnels), c.expected);
  EXPECT_EQ(helper::Refusal(NewTunnel::kRefuseOtherUser), std::string("another user's VPN connection is active"));
  // Starting after leftovers is still a start, so there must be no refusal text for it.
  EXPECT_FALSE(helper::Refusal(NewTunnel::kStartAfterLeftovers));
}

}  // namespace
