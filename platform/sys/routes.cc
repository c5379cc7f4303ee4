#include "platform/sys/routes.h"

#include <unistd.h>

#include <map>
#include <sstream>

#include "platform/base/logging.h"
#include "platform/sys/address.h"
#include "platform/sys/process.h"

namespace sys::routes {
namespace {

// Lower than any route a tunnel or the system adds for the same prefix.
constexpr int kBlockMetric = 4000;

const char* IpProgram() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "/usr/sbin/ip";
}

std::string Protocol(int protocol) { return " proto " + std::to_string(protocol); }

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

std::vector<std::string> Ipv6BlockCommands() {
  const std::string p = Protocol(kIpv6BlockProtocol);
  return {"route add blackhole ::/1" + p, "route add blackhole 8000::/1" + p};
}

std::vector<std::string> DropBlockCommands(const std::vector<Path>& pinned) {
  const std::string p = Protocol(kDropBlockProtocol);
  const std::string metric = " metric " + std::to_string(kBlockMetric);
  std::vector<std::string> commands;
  for (const auto& path : pinned) {
    // Literals only: nothing read from a catalogue or the system reaches the
    // batch as anything but an address or a device name.
    if (!IsAddressLiteral(path.host) || (!path.via.empty() && !IsAddressLiteral(path.via)) ||
        path.dev.empty() || path.dev.find_first_of(" \t\r\n\"'\\") != std::string::npos) {
      continue;
    }
    commands.push_back("route replace " + path.host + (path.via.empty() ? "" : " via " + path.via) + " dev " +
                       path.dev + p);
  }
  for (const char* half : {"0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1"}) {
    commands.push_back(std::string("route add blackhole ") + half + p + metric);
  }
  return commands;
}

std::vector<Path> ParseRouteGet(const std::vector<std::string>& hosts, const std::string& output) {
  std::map<std::string, Path> found;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> w = Words(line);
    // An answer of another type ("local", "unreachable", "blackhole", ...)
    // starts with its type: no path to keep.
    if (w.empty() || !IsAddressLiteral(w[0])) continue;
    Path path;
    path.host = w[0];
    for (size_t i = 1; i + 1 < w.size(); ++i) {
      if (w[i] == "via") path.via = w[i + 1];
      if (w[i] == "dev") path.dev = w[i + 1];
    }
    if (!path.dev.empty() && path.dev != "lo") found[path.host] = path;
  }
  std::vector<Path> paths;
  for (const auto& host : hosts) {
    if (auto it = found.find(host); it != found.end()) paths.push_back(it->second);
  }
  return paths;
}

bool Apply(const std::vector<std::string>& commands) {
  std::string batch;
  for (const auto& c : commands) batch += c + "\n";
  std::string output;
  const int code = RunProgram({IpProgram(), "-force", "-batch", "-"}, batch, &output);
  if (code != 0) LOG(WARNING) << "routes: ip could not make every route (" << code << "): " << output;
  return code == 0;
}

std::vector<Path> CurrentPaths(const std::vector<std::string>& hosts) {
  std::string batch;
  for (const auto& h : hosts) {
    if (IsAddressLiteral(h)) batch += "route get " + h + "\n";
  }
  std::string output;
  if (batch.empty()) return {};
  RunProgram({IpProgram(), "-o", "-force", "-batch", "-"}, batch, &output);
  return ParseRouteGet(hosts, output);
}

void RemoveAll(int protocol) {
  std::string output;
  for (const char* family : {"-4", "-6"}) {
    RunProgram({IpProgram(), family, "route", "flush", "proto", std::to_string(protocol), "table", "all"},
               std::string(), &output);
  }
}

std::string Show(int protocol) {
  std::string all;
  for (const char* family : {"-4", "-6"}) {
    std::string output;
    RunProgram({IpProgram(), family, "route", "show", "proto", std::to_string(protocol), "table", "all"},
               std::string(), &output);
    all += output;
  }
  return all;
}

}  // namespace sys::routes
