#include "platform/sys/net_guard.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/logging.h"
#include "platform/sys/address.h"
#include "platform/sys/packet_filter.h"
#include "platform/sys/routes.h"
#include "platform/sys/state_store.h"
#include "platform/sys/tunnel_routes.h"

namespace sys {
namespace {

constexpr char kResolverMember[] = "resolver";
constexpr char kFilterMember[] = "filter";
constexpr char kLockdownMember[] = "lockdown";
constexpr char kAllowLanMember[] = "allow_lan";
// Earlier versions blocked with routes and recorded them here.
constexpr char kEarlierIpv6BlockMember[] = "ipv6_block";
constexpr char kEarlierDropBlockMember[] = "drop_block";
constexpr char kEarlierMadeMember[] = "made";
constexpr char kUserspaceIpsecPrefix[] = "ipsec";

// The routes an earlier version recorded, in either of its record forms:
// the commands it made, or only that it held the routes ("ipv6_block":
// true, "drop_block": the kept servers), each marked by its protocol.
std::vector<routes::Command> EarlierVersionsRoutes(const Json::Value& held) {
  if (held.isObject()) return routes::FromJson(held[kEarlierMadeMember]);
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
// none: its tunnel is IPsec's policies).
bool IsDevice(const std::string& name) {
  return IsDeviceName(name) && access(("/sys/class/net/" + name).c_str(), F_OK) == 0;
}

// Where the kernel has no ESP, charon does it in userspace behind a tun
// device of its own ("ipsec0"): the IKEv2 tunnel's traffic leaves by it.
std::string UserspaceIpsecDevice() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kUserspaceIpsecPrefix, 0) == 0 && std::filesystem::exists(entry.path() / "tun_flags", error)) {
      return name;
    }
  }
  return std::string();
}

}  // namespace

NetGuard::NetGuard(std::string resolv_conf)
    : resolv_conf_(std::move(resolv_conf)), record_(ReadStateFile(kStateFile)) {}

bool NetGuard::Save() {
  // Nothing held: no record left behind either.
  if (record_.empty()) return RemoveStateFile(kStateFile);
  // The resolver file outlives a restart, and so does the lockdown the user
  // asked for; the packet filter alone does not (a connection's protection
  // is saved on the way to every connection, so its sync is worth sparing).
  const Lifetime lifetime = record_.isMember(kResolverMember) || record_.isMember(kLockdownMember)
                                ? Lifetime::kAcrossRestarts
                                : Lifetime::kThisBoot;
  if (WriteStateFile(kStateFile, record_, lifetime)) return true;
  LOG(WARNING) << "network: the record of the client's changes cannot be written";
  return false;
}

bool NetGuard::ApplyTunnel(const TunnelNetwork& network) {
  std::unique_ptr<FileWatch> retired;
  std::lock_guard<std::mutex> lock(lock_);
  RestoreResolverLocked(&retired);
  bool made = true;
  const TunnelDns dns = CheckedDns(network.dns);
  if (!dns.servers.empty()) made = ApplyResolver(network.name, dns);
  tunnel_ = Tunnel{network.name, dns.servers, network.carries_ipv6};
  made = Enforce() && made;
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

bool NetGuard::ApplyResolver(const std::string& name, const TunnelDns& dns) {
  const resolver::SystemDns system = resolver::LookAtSystem(resolv_conf_);
  resolver::Backend backend = resolver::ChooseBackend(system);
  std::optional<Json::Value> plan;
  std::string where;
  if (backend == resolver::Backend::kResolved) {
    // IKEv2's link is the device charon's userspace ESP sends by.
    const std::string link = IsDevice(name) ? name : UserspaceIpsecDevice();
    plan = link.empty() ? std::nullopt : resolver::ResolvedPlan(link, dns);
    where = "systemd-resolved on " + link;
    if (!plan) {
      LOG(WARNING) << "network: the tunnel has no link of its own for systemd-resolved; DNS through the resolver "
                      "file, which programs that ask systemd-resolved do not read";
      backend = resolver::Backend::kFile;
    }
  }
  if (backend != resolver::Backend::kResolved) {
    const std::string program = backend == resolver::Backend::kResolvconf ? system.resolvconf : std::string();
    plan = resolver::Plan(name, dns, resolv_conf_, program);
    where = program.empty() ? "the resolver file " + resolv_conf_ : program;
    where += " for " + name;
  }
  if (!plan) {
    LOG(WARNING) << "network: " << resolv_conf_ << " cannot be read; the tunnel's resolver is not set";
    return false;
  }
  if (MakeResolver(*plan, where)) return true;
  if (backend == resolver::Backend::kFile) return false;
  // resolved or resolvconf refused: the file, rather than the open link's
  // servers.
  resolver::Undo(*plan);
  const auto file = resolver::Plan(name, dns, resolv_conf_, std::string());
  return file && MakeResolver(*file, "the resolver file " + resolv_conf_ + " for " + name);
}

bool NetGuard::MakeResolver(const Json::Value& plan, const std::string& where) {
  record_[kResolverMember] = plan;
  if (!Save() || !resolver::Make(plan)) return false;
  LOG(INFO) << "network: DNS through " << where;
  if (plan["method"] == "file") {
    resolver_watch_ = std::make_unique<FileWatch>(plan["path"].asString(), [this] { OnResolverFileChanged(); });
  }
  return true;
}

void NetGuard::RestoreTunnel() {
  std::unique_ptr<FileWatch> retired;
  std::lock_guard<std::mutex> lock(lock_);
  RestoreResolverLocked(&retired);
  if (!tunnel_) return;
  tunnel_.reset();
  Enforce();
  LOG(INFO) << "network: the resolver and IPv6 are as they were before the tunnel";
}

void NetGuard::RestoreResolverLocked(std::unique_ptr<FileWatch>* retired) {
  *retired = std::move(resolver_watch_);
  if (!record_.isMember(kResolverMember)) return;
  resolver::Undo(record_[kResolverMember]);
  record_.removeMember(kResolverMember);
  Save();
}

void NetGuard::OnResolverFileChanged() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!record_.isMember(kResolverMember)) return;  // given back meanwhile
  const std::optional<Json::Value> rewritten = resolver::Rewritten(record_[kResolverMember]);
  if (!rewritten) return;
  LOG(WARNING) << "network: " << (*rewritten)["path"].asString()
               << " was rewritten by someone else; the tunnel's name servers are put back, and what was written "
                  "is given back at the end";
  record_[kResolverMember] = *rewritten;
  Save();
  resolver::Make(*rewritten);
}

bool NetGuard::Protect(const Protection& protection) {
  std::lock_guard<std::mutex> lock(lock_);
  protection_ = protection;
  const bool made = Enforce();
  LOG(INFO) << "network: nothing leaves but to " << protection.servers.size() << " endpoint(s) of the VPN server"
            << (protection.through_tunnel ? ", the tunnel" : "")
            << (protection.allow_lan ? " and the local network" : "");
  return made;
}

void NetGuard::EndProtection() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!protection_) return;
  protection_.reset();
  Enforce();
  LOG(INFO) << "network: the protection has ended";
}

bool NetGuard::SetLockdown(bool on, bool allow_lan) {
  std::lock_guard<std::mutex> lock(lock_);
  if (on) {
    record_[kLockdownMember][kAllowLanMember] = allow_lan;
  } else {
    record_.removeMember(kLockdownMember);
  }
  LOG(INFO) << "network: the lockdown is " << (on ? "on" : "off");
  return Enforce();
}

std::optional<FilterTable> NetGuard::WantedTable() const {
  FilterTable table;
  const bool lockdown = record_.isMember(kLockdownMember);
  const bool through_tunnel = protection_ && protection_->through_tunnel && tunnel_;
  // The tunnel's own subnet is never a local network, let through or not:
  // the table stays the same while the tunnel's settings go in.
  const std::string tunnel_device = tunnel_ && IsDevice(tunnel_->name) ? tunnel_->name : std::string();
  const std::string device = through_tunnel ? tunnel_device : std::string();
  if (protection_ || lockdown) {
    const bool allow_lan = protection_ ? protection_->allow_lan : record_[kLockdownMember][kAllowLanMember].asBool();
    if (protection_) table.servers = protection_->servers;
    if (through_tunnel) {
      table.tunnel_device = device.empty() ? UserspaceIpsecDevice() : device;
      table.ipsec_tunnel = device.empty();
      table.dns_servers = tunnel_->dns_servers;
    }
    if (allow_lan) table.lan = packet_filter::LocalPrefixes(tunnel_device);
    return table;
  }
  if (tunnel_ && !tunnel_->carries_ipv6) {
    // The local networks stay reachable, as their own routes make them.
    table.scope = FilterTable::Scope::kIpv6;
    table.lan = packet_filter::LocalPrefixes(tunnel_device);
    return table;
  }
  return std::nullopt;
}

bool NetGuard::Enforce(bool always) {
  const std::optional<FilterTable> wanted = WantedTable();
  const Json::Value wanted_record = wanted ? ToJson(*wanted) : Json::Value();
  if (!always && record_[kFilterMember] == wanted_record) return true;
  // Recorded first: a crash in between leaves a record of a table that may
  // not be there, which the repair replaces all the same.
  if (wanted) {
    record_[kFilterMember] = wanted_record;
  } else {
    record_.removeMember(kFilterMember);
  }
  Save();
  std::string error;
  if (packet_filter::Run(wanted ? FilterScript(*wanted) : RemoveFilterScript(), &error)) return true;
  LOG(ERROR) << "network: the packet filter refused our table: " << error;
  // What is in place is unknown now: the next change puts its table in
  // place again.
  record_[kFilterMember] = "unknown";
  Save();
  return false;
}

void NetGuard::UndoEarlierVersionsRoutes() {
  for (const char* member : {kEarlierIpv6BlockMember, kEarlierDropBlockMember}) {
    if (!record_.isMember(member)) continue;
    routes::Undo(EarlierVersionsRoutes(record_[member]));
    record_.removeMember(member);
  }
}

void NetGuard::Repair() {
  std::unique_ptr<FileWatch> retired;
  std::lock_guard<std::mutex> lock(lock_);
  if (record_.empty()) return;
  LOG(WARNING) << "network: an earlier run left resolver or packet filter changes; undoing them"
               << (record_.isMember(kLockdownMember) ? " (the lockdown stays)" : "");
  RestoreResolverLocked(&retired);
  UndoEarlierVersionsRoutes();
  protection_.reset();
  tunnel_.reset();
  Enforce(true);
}

std::string NetGuard::Describe() {
  std::lock_guard<std::mutex> lock(lock_);
  record_ = ReadStateFile(kStateFile);
  std::ostringstream out;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  out << "recorded (" << StateDirectory() << "/" << kStateFile << "):\n"
      << (record_.empty() ? std::string("  nothing") : Json::writeString(builder, record_)) << "\n";
  const Json::Value& resolver = record_[kResolverMember];
  const std::string method = resolver.isObject() ? resolver["method"].asString() : std::string();
  std::string held;
  for (const auto& server : resolver["servers"]) held += " " + server.asString();
  out << "DNS: "
      << (method.empty()           ? std::string("the system's own")
          : method == "resolvconf" ? "through " + resolver["program"].asString() + " for " + resolver["name"].asString()
          : method == "resolved"   ? "through systemd-resolved on " + resolver["link"].asString() + ":" + held
                                   : "the resolver file " + resolver["path"].asString() + ", replaced and watched")
      << "\n"
      << "the system's DNS is kept by "
      << resolver::BackendName(resolver::ChooseBackend(resolver::LookAtSystem(resolv_conf_))) << "\n";
  std::ifstream in(resolv_conf_);
  std::stringstream text;
  text << in.rdbuf();
  out << resolv_conf_ << " now:\n" << text.str();
  const std::string table = packet_filter::Show();
  out << "the packet filter's table " << kFilterTable << " now:\n" << (table.empty() ? "  none\n" : table);
  return out.str();
}

}  // namespace sys
