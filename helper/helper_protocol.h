#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The messages between the client and corvexvpn-helper (each one frame of
// platform/sys/helper_wire): the client's "hello" with its protocol version,
// then requests with ids, answered by responses with the same id, and events
// the helper pushes about a tunnel to the client that started it. A message
// that brings descriptors along says how many ("fds"). There is no generic
// operation: each one is named, and its arguments checked here.
namespace helper {

inline constexpr int kProtocolVersion = 2;

// What a client may ask.
enum class Op {
  kTunnelDeviceStatus,  // is this installation's tunnel device there and free
  kTunnelDeviceEnsure,  // create it unless it exists
  kTunnelDeviceReset,   // down, no addresses
  kEndStrayEngines,     // end this installation's engines that outlived a client
  kOpenVpnStart,        // run the OpenVPN engine with a configuration the helper checks
  kOpenVpnStop,         // end one of the caller's OpenVPN engines
  kIkev2Dial,           // dial an IKEv2 server through the system's charon
  kIkev2Status,         // the state of one of the caller's dials
  kIkev2HangUp,         // end one of the caller's dials
  kIkev2HangUpEntry,    // end the caller's connection of an entry, dialled or left over
  kIkev2List,           // the caller's dials
  kNetworkApply,        // the resolver and IPv6 settings of the caller's tunnel that is up
  kNetworkRestore,      // the system's own settings back
  kProtectionSet,       // nothing leaves but to the given VPN server endpoints, the tunnel and the local network
  kProtectionEnd,       // the protection ended (the lockdown, if on, holds)
  kLockdownSet,         // the machine's lockdown on or off
};

// The largest configuration the helper takes (inline certificates included).
inline constexpr size_t kMaxConfigBytes = 48 * 1024;

// The helper's refusals that a client acts on, or that say what was not done.
inline constexpr char kOtherUsersTunnel[] = "another user's VPN connection is active";
inline constexpr char kOwnTunnelActive[] = "a VPN connection of yours is active";
inline constexpr char kNoTunnelUp[] = "no tunnel of the caller's is up";
inline constexpr char kHeldByAnother[] = "another user's client holds them";
inline constexpr char kNotHeld[] = "not held";

// What the helper pushes about a tunnel.
inline constexpr char kEventChannel[] = "openvpn.channel";  // the engine's management connection (1 fd)
inline constexpr char kEventEnded[] = "openvpn.ended";      // the engine program has ended
inline constexpr char kEventDialState[] = "ikev2.state";    // a dial's progress ("state", "error")

std::optional<Op> OpByName(const std::string& name);
const char* OpName(Op op);

// A request's arguments: exactly those its operation takes, each checked
// (ParseIncoming): "config" (kOpenVpnStart), "tunnel" (what the helper runs
// for the caller: kOpenVpnStop, kIkev2Status, kIkev2HangUp), and for
// kIkev2Dial "entry", "server", "user", "password" (any bytes, Base64 on
// the wire) and "ca" ("entry" alone for kIkev2HangUpEntry); "servers"
// (address literals, blank-separated), "domains" (domain names, likewise)
// and "ipv6" ("yes"/"no") for kNetworkApply; "endpoints" (VPN server
// endpoints as sys::EndpointWord writes them), "through_tunnel" and
// "allow_lan" ("yes"/"no") for kProtectionSet; "lockdown" ("on"/"off") and
// "allow_lan" for kLockdownSet.
struct Args {
  std::string config;
  uint32_t tunnel = 0;
  std::string entry;
  std::string server;
  std::string user;
  std::string password;
  std::string ca;
  std::string servers;
  std::string domains;
  std::string ipv6;
  std::string endpoints;
  std::string through_tunnel;
  std::string allow_lan;
  std::string lockdown;
};

// The arguments of an operation on one tunnel.
Args TunnelArgs(uint32_t tunnel);
// The list arguments' form: words split at blanks, and joined.
std::vector<std::string> Words(const std::string& text);
std::string JoinWords(const std::vector<std::string>& words);

struct Request {
  uint32_t id = 0;
  Op op = Op::kTunnelDeviceStatus;
  Args args;
};

// One received message. A "hello" sets |version|; a request sets |request|;
// anything else (not JSON, not an object, an unknown type or operation, an
// argument an operation does not take, an id out of range) is an |error|.
struct Incoming {
  std::optional<int> version;
  std::optional<Request> request;
  std::string error;
  uint32_t id = 0;  // of a refused request with a valid id, for the answer
};
Incoming ParseIncoming(const std::string& text);

std::string HelloMessage(uint32_t uid);
// |fds|: how many descriptors go with the message.
std::string ResponseMessage(uint32_t id, const Json::Value& result, int fds = 0);
std::string ErrorMessage(uint32_t id, const std::string& error);
std::string EventMessage(const char* event, uint32_t tunnel, int fds = 0);
std::string DialStateMessage(uint32_t tunnel, int state, int error);

// The client's side: its hello, a request, and a response or event read back.
std::string ClientHello();
std::string RequestMessage(uint32_t id, Op op, const Args& args = {});
struct Response {
  uint32_t id = 0;
  bool ok = false;
  Json::Value result;
  std::string error;
  int fds = 0;
};
// Nothing for a message that is no response (e.g. the helper's hello).
std::optional<Response> ParseResponse(const std::string& text);
struct Event {
  std::string event;
  uint32_t tunnel = 0;
  int fds = 0;
  int state = 0;  // of kEventDialState
  int error = 0;
};
std::optional<Event> ParseEvent(const std::string& text);

}  // namespace helper
