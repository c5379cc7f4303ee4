#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

// The messages between the client and corvexvpn-helper (each one frame of
// platform/sys/helper_wire): the client's "hello" with its protocol version,
// then requests with ids, answered by responses with the same id. There is
// no generic operation: each one is named, and its arguments checked here.
namespace helper {

inline constexpr int kProtocolVersion = 1;

// What a client may ask.
enum class Op {
  kTunnelDeviceStatus,  // is this installation's tunnel device there and free
  kTunnelDeviceEnsure,  // create it unless it exists
  kTunnelDeviceReset,   // down, no addresses
  kEndStrayEngines,     // end this installation's engines that outlived a client
};

std::optional<Op> OpByName(const std::string& name);
const char* OpName(Op op);

struct Request {
  uint32_t id = 0;
  Op op = Op::kTunnelDeviceStatus;
};

// One received message. A "hello" sets |version|; a request sets |request|;
// anything else (not JSON, not an object, an unknown type or operation, an
// argument an operation does not take, an id out of range) is an |error|.
struct Incoming {
  std::optional<int> version;
  std::optional<Request> request;
  std::string error;
};
Incoming ParseIncoming(const std::string& text);

std::string HelloMessage(uint32_t uid);
std::string ResponseMessage(uint32_t id, const Json::Value& result);
std::string ErrorMessage(uint32_t id, const std::string& error);

// The client's side: its hello, a request, and a response read back.
std::string ClientHello();
std::string RequestMessage(uint32_t id, Op op);
struct Response {
  uint32_t id = 0;
  bool ok = false;
  Json::Value result;
  std::string error;
};
// Nothing for a message that is no response (e.g. the helper's hello).
std::optional<Response> ParseResponse(const std::string& text);

}  // namespace helper
