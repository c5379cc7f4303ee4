#include "helper/helper_protocol.h"

#include <array>
#include <utility>

#include "util/json_text.h"

namespace helper {

namespace {

constexpr std::array<std::pair<Op, const char*>, 4> kOps = {{
    {Op::kTunnelDeviceStatus, "tunnel_device.status"},
    {Op::kTunnelDeviceEnsure, "tunnel_device.ensure"},
    {Op::kTunnelDeviceReset, "tunnel_device.reset"},
    {Op::kEndStrayEngines, "engines.end_strays"},
}};

std::string Compact(const Json::Value& value) { return CompactJson(value); }

Json::Value Answer(uint32_t id, bool ok) {
  Json::Value v;
  v["type"] = "response";
  v["id"] = id;
  v["ok"] = ok;
  return v;
}

bool IsId(const Json::Value& v) { return v.isIntegral() && v.asLargestInt() >= 0 && v.asLargestInt() <= UINT32_MAX; }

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
  // None of today's operations takes an argument: anything given is refused.
  const Json::Value& args = message["args"];
  if (!args.isNull() && !(args.isObject() && args.empty())) {
    in.error = std::string("arguments not taken by ") + OpName(*known);
    return in;
  }
  in.request = Request{static_cast<uint32_t>(message["id"].asLargestInt()), *known};
  return in;
}

std::string HelloMessage(uint32_t uid) {
  Json::Value v;
  v["type"] = "hello";
  v["version"] = kProtocolVersion;
  v["uid"] = uid;
  return Compact(v);
}

std::string ResponseMessage(uint32_t id, const Json::Value& result) {
  Json::Value v = Answer(id, true);
  v["result"] = result;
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

std::string RequestMessage(uint32_t id, Op op) {
  Json::Value v;
  v["type"] = "request";
  v["id"] = id;
  v["op"] = OpName(op);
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
  return r;
}

}  // namespace helper
