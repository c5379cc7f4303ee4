/*
 * Carries a command from the command line to the running client as one line of words, and the
 * answer back as a code line followed by text. RemoteCommandFrom builds the command,
 * RemoteCommandLine writes it and ParseRemoteCommandLine reads it; the sender also uses that
 * parser to check its own line. The functions share no state beyond the word constants, so both
 * ends must agree on these.
 */
#include "app/remote_command.h"

#include <json/json.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/base/command_line.h"

namespace {

constexpr char kStatusWord[] = "status";
constexpr char kConnectWord[] = "connect";
constexpr char kDisconnectWord[] = "disconnect";
constexpr char kSetWord[] = "set";
constexpr char kJsonWord[] = "json";
constexpr char kOptimalWord[] = "optimal";
constexpr size_t kMaxWord = 64;

// Words travel space-separated: each is letters, digits and "_.-:" alone.
bool IsWord(const std::string& text) {
  if (text.empty() || text.size() > kMaxWord) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// Splits at any run of whitespace, so no word is empty and a blank line gives an empty list.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

// An empty result has two meanings: with |usage_error| untouched no remote command was asked for,
// with a text in it the command was misused.
std::optional<RemoteCommand> RemoteCommandFrom(const base::CommandLine& command_line, std::string* usage_error) {
  const std::vector<std::string>& args = command_line.GetArgs();
  int asked = 0;
  // Each switch present adds 1, so --status with --connect makes 2 and is refused.
  for (const char* verb : {kStatusWord, kConnectWord, kDisconnectWord, kSetWord}) asked += command_line.HasSwitch(verb);
  if (asked == 0) return std::nullopt;
  if (asked > 1) {
    *usage_error = "one of --status, --connect, --disconnect and --set at a time";
    return std::nullopt;
  }
  RemoteCommand command;
  if (command_line.HasSwitch(kStatusWord)) {
    command.json = command_line.HasSwitch(kJsonWord);
  } else if (command_line.HasSwitch(kConnectWord)) {
    command.verb = RemoteCommand::Verb::kConnect;
    command.location = command_line.GetSwitchValueASCII(kConnectWord);
    // "--connect=DE" carries the location in the switch; "--connect DE" leaves it empty and DE
    // comes as the first argument. With neither, the optimal location is asked for.
    if (command.location.empty() && !args.empty()) command.location = args.front();
    if (command.location.empty()) command.location = kOptimalWord;
  } else if (command_line.HasSwitch(kDisconnectWord)) {
    command.verb = RemoteCommand::Verb::kDisconnect;
  } else {
    command.verb = RemoteCommand::Verb::kSet;
    if (args.size() != 2) {
      *usage_error = "--set takes a setting's name and its value: --set NAME VALUE";
      return std::nullopt;
    }
    command.name = args[0];
    command.value = args[1];
  }
  // The round trip applies the receiver's rules before anything is sent. A location "New York"
  // would travel as three words and be refused here, as would an empty value for --set.
  if (!ParseRemoteCommandLine(RemoteCommandLine(command))) {
    *usage_error = "a location, setting or value of letters, digits and _ . - only";
    return std::nullopt;
  }
  return command;
}

// Nothing is quoted or escaped, so a field holding a space changes the word count.
std::string RemoteCommandLine(const RemoteCommand& command) {
  switch (command.verb) {
    case RemoteCommand::Verb::kStatus:
      return std::string(kStatusWord) + (command.json ? std::string(" ") + kJsonWord : "");
    case RemoteCommand::Verb::kConnect:
      return std::string(kConnectWord) + " " + command.location;
    case RemoteCommand::Verb::kDisconnect:
      return kDisconnectWord;
    case RemoteCommand::Verb::kSet:
      return std::string(kSetWord) + " " + command.name + " " + command.value;
  }
  return std::string();
}

std::optional<RemoteCommand> ParseRemoteCommandLine(const std::string& line) {
  const std::vector<std::string> words = Words(line);
  // Every word is checked before the verb is looked at, so one bad character refuses the whole
  // line.
  for (const auto& w : words) {
    if (!IsWord(w)) return std::nullopt;
  }
  if (words.empty()) return std::nullopt;
  RemoteCommand command;
  const std::string& verb = words[0];
  if (verb == kStatusWord && words.size() <= 2) {
    if (words.size() == 2 && words[1] != kJsonWord) return std::nullopt;
    command.json = words.size() == 2;
  } else if (verb == kConnectWord && words.size() == 2) {
    command.verb = RemoteCommand::Verb::kConnect;
    command.location = words[1];
  } else if (verb == kDisconnectWord && words.size() == 1) {
    command.verb = RemoteCommand::Verb::kDisconnect;
  } else if (verb == kSetWord && words.size() == 3) {
    command.verb = RemoteCommand::Verb::kSet;
    command.name = words[1];
    command.value = words[2];
  } else {
    // An unknown verb and a known one with the wrong number of words end alike.
    return std::nullopt;
  }
  return command;
}

// Hours are not wrapped into days: 90061 seconds give "25:01:01". The longest possible value still
// fits the buffer.
std::string ClockText(uint64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

std::string SpeedText(int64_t bytes_per_second) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KB/s", static_cast<double>(bytes_per_second) / 1024.0);
  return text;
}

std::string RemoteAnswer(int code, const std::string& text) { return std::to_string(code) + "\n" + text; }

std::optional<std::pair<int, std::string>> ParseRemoteAnswer(const std::string& answer) {
  const size_t nl = answer.find('\n');
  // Without a newline the whole answer is taken as the code, and the text is empty.
  const std::string code = answer.substr(0, nl);
  // Three digits at most, so std::stoi below can neither throw nor overflow.
  if (code.empty() || code.size() > 3 || code.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  std::string text = nl == std::string::npos ? std::string() : answer.substr(nl + 1);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return std::make_pair(std::stoi(code), text);
}

// The JSON form has the same fields in every state, empty or zero ones included; the text form
// leaves out what does not apply.
std::string StatusText(const ClientStatus& status, bool json) {
  if (json) {
    Json::Value value(Json::objectValue);
    value["state"] = status.state;
    value["location"] = status.location;
    value["engine"] = status.engine;
    value["server"] = status.server;
    value["seconds"] = Json::UInt64(status.seconds);
    value["down_bytes_per_second"] = Json::Int64(status.down);
    value["up_bytes_per_second"] = Json::Int64(status.up);
    Json::StreamWriterBuilder builder;
    // No indentation puts the whole object on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
  }
  std::string text = "state: " + status.state + "\nlocation: " + status.location;
  if (!status.engine.empty()) text += "\nengine: " + status.engine;
  if (!status.server.empty()) text += "\nserver: " + status.server;
  // The same seconds field is shown as time connected or as time reconnecting, depending on the
  // state; in other states the text omits it.
  if (status.state == "connected") {
    text += "\nconnected: " + ClockText(status.seconds) + "\ndown: " + SpeedText(status.down) +
            "\nup: " + SpeedText(status.up);
  } else if (status.state == "reconnecting") {
    text += "\nreconnecting: " + ClockText(status.seconds);
  }
  return text;
}
