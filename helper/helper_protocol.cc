/*
 * Turns the messages between client and helper into JSON text and back, for both ends. Tables
 * drive it: kOps pairs an operation with its wire name, MembersOf lists an operation's arguments,
 * and kArgRules says what each argument must look like. ParseIncoming passes a request's arguments
 * through ReadArgs, so a Request is filled in only after they have met their rules. RequestMessage
 * walks the same tables to write a request, but checks no values. Nothing is remembered between
 * calls: that a hello comes before the requests is for the server to enforce.
 */
#include "helper/helper_protocol.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/sys/packet_filter_rules.h"
#include "platform/sys/resolver.h"
#include "util/base64.h"
#include "util/json_text.h"

namespace helper {

namespace {

// Searched by name in OpByName and by value in OpName. The size is written out, so an operation
// added to Op needs a row here and a larger count. Without a row, OpName writes "?", a name that
// OpByName does not find.
constexpr std::array<std::pair<Op, const char*>, 16> kOps = {{
    {Op::kTunnelDeviceStatus, "tunnel_device.status"},
    {Op::kTunnelDeviceEnsure, "tunnel_device.ensure"},
    {Op::kTunnelDeviceReset, "tunnel_device.reset"},
    {Op::kEndStrayEngines, "engines.end_strays"},
    {Op::kOpenVpnStart, "openvpn.start"},
    {Op::kOpenVpnStop, "openvpn.stop"},
    {Op::kIkev2Dial, "ikev2.dial"},
    {Op::kIkev2Status, "ikev2.status"},
    {Op::kIkev2HangUp, "ikev2.hangup"},
    {Op::kIkev2HangUpEntry, "ikev2.hangup_entry"},
    {Op::kIkev2List, "ikev2.list"},
    {Op::kNetworkApply, "network.apply"},
    {Op::kNetworkRestore, "network.restore"},
    {Op::kProtectionSet, "protection.set"},
    {Op::kProtectionEnd, "protection.end"},
    {Op::kLockdownSet, "lockdown.set"},
}};

// These limits count the bytes of the text as it stands in the message, before any decoding.
constexpr size_t kMaxCredentialBytes = 256;
constexpr size_t kMaxCaBytes = 16 * 1024;
constexpr size_t kMaxHostBytes = 253;
constexpr size_t kMaxEntryBytes = 64;
// Compared with the beginning of "ca" alone; the certificate itself is not parsed here.
constexpr char kPemStart[] = "-----BEGIN CERTIFICATE-----";
// A catalogue's servers, blank-separated literals.
constexpr size_t kMaxServerListBytes = 32 * 1024;
constexpr size_t kMaxDomainListBytes = 2 * 1024;

// A message that claims more is read as bringing none: FdsOf turns 5 into 0, not into 4.
constexpr int kMaxFds = 4;

std::string Compact(const Json::Value& value) { return CompactJson(value); }

// The part that a success and a refusal share; the caller adds "result" or "error".
Json::Value Answer(uint32_t id, bool ok) {
  Json::Value v;
  v["type"] = "response";
  v["id"] = id;
  v["ok"] = ok;
  return v;
}

bool IsId(const Json::Value& v) { return v.isIntegral() && v.asLargestInt() >= 0 && v.asLargestInt() <= UINT32_MAX; }

// A missing, negative or too large count gives 0 and is not an error, so the message around it is
// still read.
int FdsOf(const Json::Value& message) {
  const Json::Value& fds = message["fds"];
  return fds.isInt() && fds.asInt() > 0 && fds.asInt() <= kMaxFds ? fds.asInt() : 0;
}

bool AllOf(const std::string& text, const char* allowed_punctuation) {
  // Unsigned, because isalnum is undefined for the negative values a plain char may hold. An empty
  // text passes; whether that is allowed is up to ArgRule::may_be_empty.
  for (unsigned char c : text) {
    if (!std::isalnum(c) && !std::strchr(allowed_punctuation, c)) return false;
  }
  return true;
}

// Bytes from 0x80 up pass, so names in UTF-8 are let through.
bool NoControl(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool IsYesNo(const std::string& text) { return text == "yes" || text == "no"; }

// Empty text never reaches the decoder, in step with ReadArgs and RequestMessage, which also leave
// an empty password as it is.
bool IsBase64(const std::string& text) { return text.empty() || util::Base64Decode(text).has_value(); }

// Blank-separated words, each passing |word|.
bool EachWord(const std::string& text, bool (*word)(const std::string&)) {
  // A text without words, empty or all blanks, passes.
  for (const auto& w : Words(text)) {
    if (!word(w)) return false;
  }
  return true;
}

// Each argument the helper takes, and what it must look like.
struct ArgRule {
  // The member's name in "args", and the key by which MembersOf refers to the rule.
  const char* name;
  bool number;  // a uint32 rather than text
  bool may_be_empty;
  // Not looked at for a number.
  size_t max_bytes;
  // Called after the empty and length checks. Null for a number, which ReadArgs has dealt with
  // before it would call this.
  bool (*valid)(const std::string&);
  // The field that receives the value. Null for "tunnel", which goes to Args::tunnel directly.
  std::string Args::*text;
};

// One rule per name, shared by the operations that take it: "allow_lan" is checked alike for the
// protection and the lockdown. ReadArgs uses its search result without testing it, so a name
// listed in MembersOf must have a rule here.
const ArgRule kArgRules[] = {
    {"config", false, false, kMaxConfigBytes, [](const std::string&) { return true; }, &Args::config},
    {"tunnel", true, false, 0, nullptr, nullptr},
    // Names charon and the phone book carry: no quoting or path needed.
    {"entry", false, false, kMaxEntryBytes, [](const std::string& t) { return AllOf(t, "-_."); }, &Args::entry},
    // An address literal or a host name.
    {"server", false, false, kMaxHostBytes, [](const std::string& t) { return AllOf(t, "-.:"); }, &Args::server},
    {"user", false, true, kMaxCredentialBytes, NoControl, &Args::user},
    // Any bytes (a built-in secret is binary): Base64 on the wire.
    {"password", false, true, kMaxCredentialBytes * 2, IsBase64, &Args::password},
    // Empty: the dial is refused as unauthenticated, where it runs.
    {"ca", false, true, kMaxCaBytes, [](const std::string& t) { return t.empty() || t.rfind(kPemStart, 0) == 0; },
     &Args::ca},
    {"servers", false, true, kMaxServerListBytes,
     [](const std::string& t) { return EachWord(t, sys::IsAddressLiteral); }, &Args::servers},
    {"domains", false, true, kMaxDomainListBytes, [](const std::string& t) { return EachWord(t, sys::IsSearchDomain); },
     &Args::domains},
    {"ipv6", false, false, 3, IsYesNo, &Args::ipv6},
    {"endpoints", false, true, kMaxServerListBytes,
     [](const std::string& t) {
       // HelperServer::Protect parses these words again and uses the results untested, which rests
       // on this check.
       return EachWord(t, [](const std::string& w) { return sys::EndpointFromWord(w).has_value(); });
     },
     &Args::endpoints},
    {"through_tunnel", false, false, 3, IsYesNo, &Args::through_tunnel},
    {"allow_lan", false, false, 3, IsYesNo, &Args::allow_lan},
    {"lockdown", false, false, 3, [](const std::string& t) { return t == "on" || t == "off"; }, &Args::lockdown},
};

// A member listed here is required, not just permitted. An operation without a case takes no
// arguments, so a new one that has some needs its own case.
std::vector<const char*> MembersOf(Op op) {
  switch (op) {
    case Op::kOpenVpnStart:
      return {"config"};
    case Op::kOpenVpnStop:
    case Op::kIkev2Status:
    case Op::kIkev2HangUp:
      return {"tunnel"};
    case Op::kIkev2Dial:
      return {"entry", "server", "user", "password", "ca"};
    case Op::kIkev2HangUpEntry:
      return {"entry"};
    case Op::kNetworkApply:
      return {"servers", "domains", "ipv6"};
    case Op::kProtectionSet:
      return {"endpoints", "through_tunnel", "allow_lan"};
    case Op::kLockdownSet:
      return {"lockdown", "allow_lan"};
    default:
      return {};
  }
}

// The arguments of |op|, or the reason they are refused: exactly the members
// the operation takes, each of its type and within its bounds.
std::optional<std::string> ReadArgs(Op op, const Json::Value& args, Args* out) {
  // An operation without arguments may leave out "args" or send an empty object; one with
  // arguments must send an object.
  const std::vector<const char*> members = MembersOf(op);
  if (args.isNull() && members.empty()) return std::nullopt;
  if (!args.isObject()) return std::string("arguments of ") + OpName(op) + " missing or not an object";
  // Names come before values: a stop request with "tunnel" and "entry" is refused for "entry",
  // whatever the tunnel number is.
  for (const auto& name : args.getMemberNames()) {
    if (std::none_of(members.begin(), members.end(), [&](const char* m) { return name == m; })) {
      return std::string("arguments not taken by ") + OpName(op);
    }
  }
  for (const char* member : members) {
    const ArgRule& rule = *std::find_if(std::begin(kArgRules), std::end(kArgRules),
                                        [&](const ArgRule& r) { return std::strcmp(r.name, member) == 0; });
    // JsonCpp gives a null value for an absent member, so a missing argument fails the type checks
    // below.
    const Json::Value& value = args[member];
    if (rule.number) {
      if (!IsId(value)) return std::string(member) + " must be a number";
      out->tunnel = static_cast<uint32_t>(value.asLargestInt());
      continue;
    }
    // The order counts. The type comes first, because asString turns a number into text and throws
    // for an object; the length comes before the rule's own check, so that check works on bounded
    // text.
    if (!value.isString() || (value.asString().empty() && !rule.may_be_empty) ||
        value.asString().size() > rule.max_bytes || !rule.valid(value.asString())) {
      return std::string(member) + " is missing or not valid";
    }
    out->*rule.text = value.asString();
  }
  // The "password" rule has already decoded this text once, so there is a value to take. From here
  // on the field holds raw bytes: the 512 characters allowed on the wire make at most 384 of them.
  if (!out->password.empty()) out->password = *util::Base64Decode(out->password);
  return std::nullopt;
}

}  // namespace

// Only the space separates; a tab stays inside its word. Runs of spaces give no empty words: in "a
// b" the search from 2 ends at 2, nothing is added, and the next word starts at 3. Without a
// further space, find returns npos and the text's size ends the word.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Words reads this back as the same list if no word is empty or holds a space.
std::string JoinWords(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

Args TunnelArgs(uint32_t tunnel) {
  Args args;
  args.tunnel = tunnel;
  return args;
}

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
  // A missing type, or one that is not a string, equals neither name and ends as an unknown
  // message type.
  if (type == "hello") {
    // Whether the version is a supported one is judged in HelperServer::OnMessage, not here.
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
  // Set before the operation and its arguments are looked at, so that a refusal of either can
  // carry the request's id. Earlier errors leave it 0.
  in.id = static_cast<uint32_t>(message["id"].asLargestInt());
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

// |fds| is merely announced in the text. The descriptors are given to the connection separately,
// and their number must agree with it.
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

// Empty arguments are written too, since ReadArgs wants each member present. For an operation
// without arguments "args" is never created, which ReadArgs accepts.
std::string RequestMessage(uint32_t id, Op op, const Args& args) {
  Json::Value v;
  v["type"] = "request";
  v["id"] = id;
  v["op"] = OpName(op);
  for (const char* member : MembersOf(op)) {
    for (const ArgRule& rule : kArgRules) {
      if (std::strcmp(rule.name, member) != 0) continue;
      if (rule.number) {
        v["args"][member] = args.tunnel;
      } else if (rule.text == &Args::password) {
        // JSON text cannot carry arbitrary bytes, so the password is encoded here and ReadArgs
        // decodes it.
        v["args"][member] =
            args.password.empty()
                ? std::string()
                : util::Base64Encode(args.password.data(), args.password.size()).value_or(std::string());
      } else {
        v["args"][member] = args.*rule.text;
      }
    }
  }
  return Compact(v);
}

// The shape of "result" is left to the reader, and an "error" that is not text becomes empty.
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

std::string DialStateMessage(uint32_t tunnel, int state, int error) {
  Json::Value v;
  v["type"] = "event";
  v["event"] = kEventDialState;
  v["tunnel"] = tunnel;
  v["state"] = state;
  v["error"] = error;
  return Compact(v);
}

// The event's name is not checked against the known ones; telling them apart is the receiver's
// task.
std::optional<Event> ParseEvent(const std::string& text) {
  Json::Value message;
  if (!ParseStrictJson(text, &message) || !message.isObject() || message["type"] != "event" ||
      !message["event"].isString() || !IsId(message["tunnel"])) {
    return std::nullopt;
  }
  Event event{message["event"].asString(), static_cast<uint32_t>(message["tunnel"].asLargestInt()), FdsOf(message)};
  // Other events lack these two members, and both then stay 0.
  if (message["state"].isInt()) event.state = message["state"].asInt();
  if (message["error"].isInt()) event.error = message["error"].asInt();
  return event;
}

}  // namespace helper
