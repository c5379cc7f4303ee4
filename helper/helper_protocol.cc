#include "helper/helper_protocol.h"

#include <array>
#include <utility>

#include "util/json_text.h"

namespace helper {

namespace {

constexpr std::array<std::pair<Op, const char*>, 6> kOps = {{
    {Op::kTunnelDeviceStatus, "tunnel_device.status"},
    {Op::kTunnelDeviceEnsure, "tunnel_device.ensure"},
    {Op::kTunnelDeviceReset, "tunnel_device.reset"},
    {Op::kEndStrayEngines, "engines.end_strays"},
    {Op::kOpenVpnStart, "openvpn.start"},
    {Op::kOpenVpnStop, "openvpn.stop"},
}};

constexpr int kMaxFds = 4;

std::string Compact(const Json::Value& value) { return CompactJson(value); }

Json::Value Answer(uint32_t id, bool ok) {
  Json::Value v;
  v["type"] = "response";
  v["id"] = id;
  v["ok"] = ok;
  return v;
}

bool IsId(const Json::Value& v) { return v.isIntegral() && v.asLargestInt() >= 0 && v.asLargestInt() <= UINT32_MAX; }

int FdsOf(const Json::Value& message) {
  const Json::Value& fds = message["fds"];
  return fds.isInt() && fds.asInt() > 0 && fds.asInt() <= kMaxFds ? fds.asInt() : 0;
}

// The arguments of |op|, or the reason they are refused: exactly the members
// the operation takes, each of its type and within its bounds.
std::optional<std::string> ReadArgs(Op op, const Json::Value& args, Args* out) {
  if (args.isNull()) return op == Op::kOpenVpnStart || op == Op::kOpenVpnStop
                                ? std::optional<std::string>(std::string("arguments missing for ") + OpName(op))
                                : std::nullopt;
  if (!args.isObject()) return std::string("arguments of ") + OpName(op) + " are not an object";
  const char* member = op == Op::kOpenVpnStart ? "config" : op == Op::kOpenVpnStop ? "tunnel" : nullptr;
  for (const auto& name : args.getMemberNames()) {
    if (!member || name != member) return std::string("arguments not taken by ") + OpName(op);
  }
  if (!member) return std::nullopt;
  const Json::Value& value = args[member];
  if (op == Op::kOpenVpnStart) {
    if (!value.isString() || value.asString().empty() || value.asString().size() > kMaxConfigBytes) {
      return std::string("config must be text of 1 to ") + std::to_string(kMaxConfigBytes) + " bytes";
    }
    out->config = value.asString();
    return std::nullopt;
  }
  if (!IsId(value)) return std::string("tunnel must be a number");
  out->tunnel = static_cast<uint32_t>(value.asLargestInt());
  return std::nullopt;
}

}  // namespace

std::optional<Op> OpByName(const std::string& name) {
  for (const auto& [op, text] : kOps) {
    if (name == text) return op;
  }
  return std::nullopt;
}

const char* OpName(Op op) {
  for (const auto& [known, text] : kOps) {
    if (known == op) return text;
  }
  return "?";
}

Incoming ParseIncoming(const std::string& text) {
  Incoming in;
  Json::Value message;
  if (!ParseStrictJson(text, &message) || !message.isObject()) {
    in.error = "not a JSON object";
    return in;
  }
  const Json::Value& type = message["type"];
  if (type == "hello") {
    if (!message["version"].isInt()) {
      in.error = "hello without a version";
    } else {
      in.version = message["version"].asInt();
    }
    return in;
  }
  if (type != "request") {
    in.error = "unknown message type";
    return in;
  }
  if (!IsId(message["id"])) {
    in.error = "request without a valid id";
    return in;
  }
  const Json::Value& op = message["op"];
  const auto known = op.isString() ? OpByName(op.asString()) : std::nullopt;
  if (!known) {
    in.error = "unknown operation";
    return in;
  }
  Args args;
  if (auto refused = ReadArgs(*known, message["args"], &args)) {
    in.error = *refused;
    return in;
  }
  in.request = Request{static_cast<uint32_t>(message["id"].asLargestInt()), *known, std::move(args)};
  return in;
}

std::string HelloMessage(uint32_t uid) {
  Json::Value v;
  v["type"] = "hello";
  v["version"] = kProtocolVersion;
  v["uid"] = uid;
  return Compact(v);
}

std::string ResponseMessage(uint32_t id, const Json::Value& result, int fds) {
  Json::Value v = Answer(id, true);
  v["result"] = result;
  if (fds > 0) v["fds"] = fds;
  return Compact(v);
}

std::string EventMessage(const char* event, uint32_t tunnel, int fds) {
  Json::Value v;
  v["type"] = "event";
  v["event"] = event;
  v["tunnel"] = tunnel;
  if (fds > 0) v["fds"] = fds;
  return Compact(v);
}

std::string ErrorMessage(uint32_t id, const std::string& error) {
  Json::Value v = Answer(id, false);
  v["error"] = error;
  return Compact(v);
}

std::string ClientHello() {
  Json::Value v;
  v["type"] = "hello";
  v["version"] = kProtocolVersion;
  return Compact(v);
}

std::string RequestMessage(uint32_t id, Op op, const Args& args) {
  Json::Value v;
  v["type"] = "request";
  v["id"] = id;
  v["op"] = OpName(op);
  if (op == Op::kOpenVpnStart) v["args"]["config"] = args.config;
  if (op == Op::kOpenVpnStop) v["args"]["tunnel"] = args.tunnel;
  return Compact(v);
}

std::optional<Response> ParseResponse(const std::string& text) {
  Json::Value message;
  if (!ParseStrictJson(text, &message) || !message.isObject() || message["type"] != "response" ||
      !IsId(message["id"]) || !message["ok"].isBool()) {
    return std::nullopt;
  }
  Response r;
  r.id = static_cast<uint32_t>(message["id"].asLargestInt());
  r.ok = message["ok"].asBool();
  r.result = message["result"];
  r.error = message["error"].isString() ? message["error"].asString() : std::string();
  r.fds = FdsOf(message);
  return r;
}

std::optional<Event> ParseEvent(const std::string& text) {
  Json::Value message;
  if (!ParseStrictJson(text, &message) || !message.isObject() || message["type"] != "event" ||
      !message["event"].isString() || !IsId(message["tunnel"])) {
    return std::nullopt;
  }
  return Event{message["event"].asString(), static_cast<uint32_t>(message["tunnel"].asLargestInt()), FdsOf(message)};
}

}  // namespace helper
