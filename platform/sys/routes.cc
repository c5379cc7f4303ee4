/*
 * Takes away routes and rules by running the recorded "ip" commands again with "del" in place of
 * "add". FromJson turns a JSON record into commands and Undo runs them backwards. Both apply the
 * same check of form, so words from a record do not reach the program unless they pass it.
 */
#include "platform/sys/routes.h"

#include <unistd.h>

#include <algorithm>

#include "platform/base/logging.h"
#include "platform/sys/address.h"
#include "platform/sys/process.h"

namespace sys::routes {
namespace {

constexpr char kV4[] = "-4";
constexpr char kV6[] = "-6";

const char* IpProgram() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  // With none found, the first path still stands in, so that argv has a program name.
  return "/usr/sbin/ip";
}

// Only what those versions made: a family, "route" or "rule", "add", then
// words of addresses, numbers, device names and keywords.
bool IsOurCommand(const Command& c) {
  // The size is tested first: it makes the three indexes valid and requires a word after "add".
  if (c.size() < 4 || (c[0] != kV4 && c[0] != kV6) || (c[1] != "route" && c[1] != "rule") || c[2] != "add") {
    return false;
  }
  // No word may start with '-', so a record cannot add options: "default dev tun0" passes,
  // "default -batch x" does not.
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

void Undo(const std::vector<Command>& made) {
  // Backwards, since a later route may rest on an earlier one.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if (!IsOurCommand(*it)) continue;
    Command c = *it;
    c[2] = "del";
    std::string output;
    if (RunIp(c, &output) != 0) LOG(INFO) << "routes: already gone: " << output;
  }
}

std::vector<Command> FromJson(const Json::Value& record) {
  std::vector<Command> made;
  if (!record.isArray()) return made;
  for (const auto& words : record) {
    if (!words.isArray()) continue;
    Command c;
    // A word that is no string becomes empty, which fails the check, so the whole command is
    // dropped rather than run with a word short.
    for (const auto& w : words) c.push_back(w.isString() ? w.asString() : std::string());
    if (IsOurCommand(c)) {
      made.push_back(c);
    } else {
      LOG(WARNING) << "routes: the record holds a command that is not the client's; left alone";
    }
  }
  return made;
}

}  // namespace sys::routes
