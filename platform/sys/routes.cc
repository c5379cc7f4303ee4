#include "platform/sys/routes.h"

#include <unistd.h>

#include <algorithm>

#include "platform/base/logging.h"
#include "platform/sys/address.h"
#include "platform/sys/process.h"

namespace sys::routes {
namespace {

// The rules that keep the VPN servers on the main table come first, then
// the one that leaves everything but the default route to the main table,
// then the one to the client's table.
constexpr int kDropBlockServerRule = 5189;
constexpr int kIpv6BlockMainRule = 5190;
constexpr int kDropBlockMainRule = 5191;
constexpr char kV4[] = "-4";
constexpr char kV6[] = "-6";

const char* IpProgram() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "/usr/sbin/ip";
}

// The rules that send what the main table has only a default route for to
// |table|, in both families.
std::vector<Command> TableRules(int main_rule, int table, const std::vector<const char*>& families) {
  std::vector<Command> commands;
  for (const char* family : families) {
    commands.push_back(
        {family, "rule", "add", "pref", std::to_string(main_rule), "lookup", "main", "suppress_prefixlength", "0"});
    commands.push_back({family, "rule", "add", "pref", std::to_string(table), "lookup", std::to_string(table)});
  }
  return commands;
}

Command Blackhole(const char* family, int table, int protocol) {
  return {family,
          "route",
          "add",
          "blackhole",
          "default",
          "table",
          std::to_string(table),
          "proto",
          std::to_string(protocol)};
}

// Only what the forms above make: a family, "route" or "rule", "add", then
// words of addresses, numbers, device names and keywords.
bool IsOurCommand(const Command& c) {
  if (c.size() < 4 || (c[0] != kV4 && c[0] != kV6) || (c[1] != "route" && c[1] != "rule") || c[2] != "add") {
    return false;
  }
  return std::all_of(c.begin() + 3, c.end(), [](const std::string& w) {
    return !w.empty() && w.size() < 64 && w[0] != '-' &&
           w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.:/_-") ==
               std::string::npos;
  });
}

int RunIp(const Command& command, std::string* output) {
  std::vector<std::string> argv = {IpProgram()};
  argv.insert(argv.end(), command.begin(), command.end());
  return RunProgram(argv, std::string(), output);
}

}  // namespace

std::vector<Command> Ipv6BlockCommands() {
  std::vector<Command> commands = {Blackhole(kV6, kIpv6BlockTable, kIpv6BlockProtocol)};
  for (auto& rule : TableRules(kIpv6BlockMainRule, kIpv6BlockTable, {kV6})) commands.push_back(rule);
  return commands;
}

std::vector<Command> DropBlockCommands(const std::vector<std::string>& servers) {
  std::vector<Command> commands;
  for (const auto& host : servers) {
    // Literals only: nothing read from a catalogue reaches a command as
    // anything but an address.
    if (!IsAddressLiteral(host)) continue;
    // The whole main table for the servers, ahead of everything else: they
    // stay reachable on whatever way out the machine has now or later.
    commands.push_back({host.find(':') == std::string::npos ? kV4 : kV6, "rule", "add", "pref",
                        std::to_string(kDropBlockServerRule), "to", host, "lookup", "main"});
  }
  commands.push_back(Blackhole(kV4, kDropBlockTable, kDropBlockProtocol));
  commands.push_back(Blackhole(kV6, kDropBlockTable, kDropBlockProtocol));
  for (auto& rule : TableRules(kDropBlockMainRule, kDropBlockTable, {kV4, kV6})) commands.push_back(rule);
  return commands;
}

std::vector<Command> Make(const std::vector<Command>& commands, bool* all_made) {
  std::vector<Command> made;
  *all_made = true;
  for (const auto& c : commands) {
    std::string output;
    if (RunIp(c, &output) == 0) {
      made.push_back(c);
      continue;
    }
    *all_made = false;
    std::string text;
    for (const auto& w : c) text += " " + w;
    LOG(WARNING) << "routes: ip" << text << " was not made: " << output;
  }
  return made;
}

void Undo(const std::vector<Command>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if (!IsOurCommand(*it)) continue;
    Command c = *it;
    c[2] = "del";
    std::string output;
    if (RunIp(c, &output) != 0) LOG(INFO) << "routes: already gone: " << output;
  }
}

Json::Value ToJson(const std::vector<Command>& made) {
  Json::Value list(Json::arrayValue);
  for (const auto& c : made) {
    Json::Value words(Json::arrayValue);
    for (const auto& w : c) words.append(w);
    list.append(words);
  }
  return list;
}

std::vector<Command> FromJson(const Json::Value& record) {
  std::vector<Command> made;
  if (!record.isArray()) return made;
  for (const auto& words : record) {
    if (!words.isArray()) continue;
    Command c;
    for (const auto& w : words) c.push_back(w.isString() ? w.asString() : std::string());
    if (IsOurCommand(c)) {
      made.push_back(c);
    } else {
      LOG(WARNING) << "routes: the record holds a command that is not the client's; left alone";
    }
  }
  return made;
}

std::string Show(int protocol) {
  const bool ipv6_block = protocol == kIpv6BlockProtocol;
  const std::string table = std::to_string(ipv6_block ? kIpv6BlockTable : kDropBlockTable);
  const std::string main_rule = std::to_string(ipv6_block ? kIpv6BlockMainRule : kDropBlockMainRule);
  std::string all;
  for (const char* family : {kV4, kV6}) {
    for (const Command& show :
         {Command{family, "route", "show", "proto", std::to_string(protocol), "table", "all"},
          Command{family, "rule", "show", "pref", main_rule}, Command{family, "rule", "show", "table", table}}) {
      std::string output;
      RunIp(show, &output);
      all += output;
    }
  }
  return all;
}

}  // namespace sys::routes
