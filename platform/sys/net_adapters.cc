/*
 * Builds a picture of the network interfaces from three sources and answers simple questions from
 * it. sysfs gives the names, flags, state and counters; getifaddrs then adds IPv4 addresses and
 * the kernel's routing table adds gateways, both matched by interface name. The state and liveness
 * checks take a fresh list on each call, so nothing is cached between them.
 */
#include "platform/sys/net_adapters.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace sys {
namespace {

// The first line of a small sysfs file (a stream per file would cost more
// than the read: the list is read before every OpenVPN attempt).
std::string ReadLine(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char buffer[256];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  // A failed read looks like an empty file. The kernel refuses to read "carrier" while an
  // interface is down, which thus ends up as no carrier.
  if (n <= 0) return std::string();
  const std::string text(buffer, static_cast<size_t>(n));
  return text.substr(0, text.find('\n'));
}

unsigned long ReadNumber(const std::filesystem::path& file, int base = 10) {
  try {
    // stoul throws on empty or non-numeric text, which becomes 0. Base 16 accepts the "0x" prefix
    // that sysfs writes in "flags".
    return std::stoul(ReadLine(file), nullptr, base);
  } catch (...) {
    return 0;
  }
}

// sysfs says "unknown" for drivers that do not track the state (tun,
// loopback): there the carrier decides.
OperStatus StatusOf(const std::string& operstate, bool carrier) {
  static const std::map<std::string, OperStatus> kStates = {{"up", OperStatus::kUp},
                                                            {"down", OperStatus::kDown},
                                                            {"testing", OperStatus::kTesting},
                                                            {"dormant", OperStatus::kDormant},
                                                            {"notpresent", OperStatus::kNotPresent},
                                                            {"lowerlayerdown", OperStatus::kLowerLayerDown}};
  auto it = kStates.find(operstate);
  if (it != kStates.end()) return it->second;
  // Text that is missing or not in the table ends here too, not just "unknown".
  return carrier ? OperStatus::kUp : OperStatus::kDown;
}

std::string Ipv4Text(const sockaddr* a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  return text;
}

// Default gateways by interface, from the kernel's IPv4 routing table.
std::map<std::string, std::string> DefaultGateways() {
  std::map<std::string, std::string> gateways;
  std::ifstream in("/proc/net/route");
  std::string line;
  // The first line holds the column titles.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway;
    if (!(fields >> name >> destination >> gateway) || destination != "00000000") continue;
    in_addr addr{};
    // The kernel prints the network-order address as one hex number in host order, so the parsed
    // value goes in without swapping: on a little-endian machine 0101A8C0 becomes 192.168.1.1.
    addr.s_addr = static_cast<in_addr_t>(std::stoul(gateway, nullptr, 16));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof text);
    // emplace keeps the first gateway found for an interface; later lines for it change nothing.
    gateways.emplace(name, text);
  }
  return gateways;
}

}  // namespace

bool ListNetAdapters(std::vector<NetAdapter>* adapters, const std::string& sys_class_net) {
  // Cleared before anything can fail, so a caller that ignores the result sees an empty list, not
  // an old one.
  adapters->clear();
  std::error_code ec;
  std::filesystem::directory_iterator it(sys_class_net, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    const auto dir = entry.path();
    NetAdapter a;
    a.name = dir.filename().string();
    a.description = ReadLine(dir / "ifalias");
    if (a.description.empty()) a.description = a.name;
    const unsigned long flags = ReadNumber(dir / "flags", 16);
    a.admin_up = (flags & IFF_UP) != 0;
    a.loopback = (flags & IFF_LOOPBACK) != 0;
    a.carrier = ReadNumber(dir / "carrier") == 1;
    a.status = StatusOf(ReadLine(dir / "operstate"), a.carrier);
    // The cast keeps the remainder modulo 2^32: a count of 4294967301 is stored as 5.
    a.bytes_in = static_cast<uint32_t>(ReadNumber(dir / "statistics/rx_bytes"));
    a.bytes_out = static_cast<uint32_t>(ReadNumber(dir / "statistics/tx_bytes"));
    adapters->push_back(std::move(a));
  }
  // Directory order is unspecified; sorting makes the last match in NetDeviceState() predictable.
  std::sort(adapters->begin(), adapters->end(),
            [](const NetAdapter& x, const NetAdapter& y) { return x.name < y.name; });

  ifaddrs* list = nullptr;
  // If this fails the list is still returned, with empty addresses, and IsNetworkAlive() then
  // finds none alive.
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      // An interface can be listed without an address, so the pointer is checked before its family
      // is read.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      for (auto& a : *adapters) {
        // An address already set is kept, so further ones on the same interface are passed over.
        if (a.name != i->ifa_name || !a.ipv4.empty()) continue;
        a.ipv4 = Ipv4Text(i->ifa_addr);
        if (i->ifa_netmask) a.mask = Ipv4Text(i->ifa_netmask);
      }
    }
    freeifaddrs(list);
  }
  const auto gateways = DefaultGateways();
  for (auto& a : *adapters) {
    auto g = gateways.find(a.name);
    if (g != gateways.end()) a.gateway = g->second;
  }
  return true;
}

int NetDeviceState(const std::string& description, const std::string& sys_class_net) {
  std::vector<NetAdapter> adapters;
  // The result can be ignored: an unreadable class leaves the list empty and the answer is
  // kNetDeviceNone.
  ListNetAdapters(&adapters, sys_class_net);
  int state = kNetDeviceNone;
  for (const auto& a : adapters) {
    if (a.description != description) continue;
    // There is no break, so a later match overrides: with tap0 up and tap1 down under one alias,
    // the answer is kNetDeviceDown. Only the administrative flag counts here, not the carrier.
    state = a.admin_up ? kNetDeviceUp : kNetDeviceDown;
  }
  return state;
}

bool AdapterUp(const NetAdapter& a) {
  return a.status == OperStatus::kUp || (a.status == OperStatus::kUnknown && a.admin_up);
}

bool IsNetworkAlive(const std::string& sys_class_net) {
  std::vector<NetAdapter> adapters;
  if (!ListNetAdapters(&adapters, sys_class_net)) return false;
  for (const auto& a : adapters) {
    // All three must hold for the same interface; an address on one that is down does not count.
    if (!a.loopback && AdapterUp(a) && !a.ipv4.empty()) return true;
  }
  return false;
}

}  // namespace sys
