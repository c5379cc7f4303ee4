#include "platform/sys/net_guard.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/base/logging.h"
#include "platform/sys/address.h"
#include "platform/sys/routes.h"
#include "platform/sys/state_store.h"
#include "platform/sys/tunnel_routes.h"

namespace sys {
namespace {

constexpr char kResolverMember[] = "resolver";
constexpr char kIpv6BlockMember[] = "ipv6_block";
constexpr char kDropBlockMember[] = "drop_block";
constexpr char kMadeMember[] = "made";
constexpr char kKeptMember[] = "kept";

// An earlier version recorded only that it held the routes ("ipv6_block":
// true, "drop_block": the kept servers), each marked by its protocol: these
// are the routes it made.
std::vector<routes::Command> EarlierVersionsRoutes(const Json::Value& held) {
  std::vector<routes::Command> made;
  if (held.isBool()) {
    for (const char* half : {"::/1", "8000::/1"})
      made.push_back({"-6", "route", "add", "blackhole", half, "proto", "92"});
  } else if (held.isArray()) {
    for (const auto& [family, half] : {std::pair{"-4", "0.0.0.0/1"}, std::pair{"-4", "128.0.0.0/1"},
                                       std::pair{"-6", "::/1"}, std::pair{"-6", "8000::/1"}}) {
      made.push_back({family, "route", "add", "blackhole", half, "proto", "93", "metric", "4000"});
    }
    for (const auto& kept : held) {
      const std::string host = kept.asString().substr(0, kept.asString().find(' '));
      if (IsAddressLiteral(host)) {
        made.push_back({host.find(':') == std::string::npos ? "-4" : "-6", "route", "add", host, "proto", "93"});
      }
    }
  }
  return made;
}

// A network device of this namespace by that name (IKEv2's record name is
// none).
bool IsDevice(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
         access(("/sys/class/net/" + name).c_str(), F_OK) == 0;
}

}  // namespace

NetGuard::NetGuard(std::string resolv_conf)
    : resolv_conf_(std::move(resolv_conf)), record_(ReadStateFile(kStateFile)) {}

bool NetGuard::Save() {
  // Nothing held: no record left behind either.
  if (record_.empty()) return RemoveStateFile(kStateFile);
  if (WriteStateFile(kStateFile, record_)) return true;
  LOG(WARNING) << "network: the record of the client's changes cannot be written";
  return false;
}

bool NetGuard::ApplyTunnel(const TunnelNetwork& network) {
  std::lock_guard<std::mutex> lock(lock_);
  RestoreTunnelLocked();
  bool made = true;
  const TunnelDns dns = CheckedDns(network.dns);
  if (!dns.servers.empty()) made = ApplyResolver(network.name, dns, resolver::FindResolvconf());
  if (!network.carries_ipv6) made = MakeRoutes(kIpv6BlockMember, routes::Ipv6BlockCommands()) && made;
  if (IsDevice(network.name)) tunnel_routes::RemoveOffending(network.name, network.vpn_servers);
  if (made) {
    LOG(INFO) << "network: the tunnel's settings are in place (" << dns.servers.size() << " name server(s), IPv6 "
              << (network.carries_ipv6 ? "through the tunnel" : "refused") << ")";
  } else {
    LOG(WARNING) << "network: the tunnel's settings could not all be made (" << dns.servers.size()
                 << " name server(s), IPv6 " << (network.carries_ipv6 ? "through the tunnel" : "refused")
                 << "): its DNS is not protected";
  }
  return made;
}

bool NetGuard::ApplyResolver(const std::string& name, const TunnelDns& dns, const std::string& resolvconf) {
  const auto plan = resolver::Plan(name, dns, resolv_conf_, resolvconf);
  if (!plan) {
    LOG(WARNING) << "network: " << resolv_conf_ << " cannot be read; the tunnel's resolver is not set";
    return false;
  }
  record_[kResolverMember] = *plan;
  if (Save() && resolver::Make(*plan)) return true;
  if (resolvconf.empty()) return false;
  // resolvconf refused the record (systemd-resolved takes interface names
  // only): the file, rather than the open link's servers.
  resolver::Undo(*plan);
  return ApplyResolver(name, dns, std::string());
}

void NetGuard::RestoreTunnel() {
  std::lock_guard<std::mutex> lock(lock_);
  RestoreTunnelLocked();
}

void NetGuard::RestoreTunnelLocked() {
  if (!record_.isMember(kResolverMember) && !record_.isMember(kIpv6BlockMember)) return;
  if (record_.isMember(kResolverMember)) resolver::Undo(record_[kResolverMember]);
  if (record_.isMember(kIpv6BlockMember)) UndoRoutes(record_[kIpv6BlockMember]);
  record_.removeMember(kResolverMember);
  record_.removeMember(kIpv6BlockMember);
  Save();
  LOG(INFO) << "network: the resolver and IPv6 are as they were before the tunnel";
}

bool NetGuard::Block(const std::vector<std::string>& servers) {
  std::lock_guard<std::mutex> lock(lock_);
  LiftLocked();
  // The servers kept reachable (for support's eyes).
  Json::Value kept(Json::arrayValue);
  for (const auto& host : servers) {
    if (IsAddressLiteral(host)) kept.append(host);
  }
  const bool made = MakeRoutes(kDropBlockMember, routes::DropBlockCommands(servers));
  record_[kDropBlockMember][kKeptMember] = kept;
  Save();
  LOG(WARNING) << "network: traffic is blocked but to " << kept.size() << " VPN server(s) and the local network";
  return made;
}

void NetGuard::Lift() {
  std::lock_guard<std::mutex> lock(lock_);
  LiftLocked();
}

void NetGuard::LiftLocked() {
  if (!record_.isMember(kDropBlockMember)) return;
  UndoRoutes(record_[kDropBlockMember]);
  record_.removeMember(kDropBlockMember);
  Save();
  LOG(INFO) << "network: the block is lifted";
}

bool NetGuard::MakeRoutes(const char* member, const std::vector<routes::Command>& commands) {
  // Recorded before they are made (in the client's own tables and rule
  // places): a crash in between leaves a record whose routes may simply not
  // be there to undo.
  record_[member][kMadeMember] = routes::ToJson(commands);
  if (!Save()) return false;
  bool all_made = false;
  record_[member][kMadeMember] = routes::ToJson(routes::Make(commands, &all_made));
  return Save() && all_made;
}

void NetGuard::UndoRoutes(const Json::Value& held) {
  routes::Undo(held.isObject() ? routes::FromJson(held[kMadeMember]) : EarlierVersionsRoutes(held));
}

bool NetGuard::blocked() {
  std::lock_guard<std::mutex> lock(lock_);
  return record_.isMember(kDropBlockMember);
}

void NetGuard::Repair() {
  std::lock_guard<std::mutex> lock(lock_);
  if (record_.empty()) return;
  LOG(WARNING) << "network: an earlier run left resolver or route changes; undoing them";
  RestoreTunnelLocked();
  LiftLocked();
}

std::string NetGuard::Describe() {
  std::lock_guard<std::mutex> lock(lock_);
  record_ = ReadStateFile(kStateFile);
  std::ostringstream out;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  out << "recorded (" << StateDirectory() << "/" << kStateFile << "):\n"
      << (record_.empty() ? std::string("  nothing") : Json::writeString(builder, record_)) << "\n";
  std::ifstream in(resolv_conf_);
  std::stringstream text;
  text << in.rdbuf();
  out << resolv_conf_ << " now:\n" << text.str();
  out << "routes of the IPv6 block (protocol " << routes::kIpv6BlockProtocol << ") now:\n"
      << routes::Show(routes::kIpv6BlockProtocol);
  out << "routes of the drop block (protocol " << routes::kDropBlockProtocol << ") now:\n"
      << routes::Show(routes::kDropBlockProtocol);
  return out.str();
}

}  // namespace sys
