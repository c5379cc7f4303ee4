#pragma once

#include <json/json.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/file_watch.h"
#include "platform/sys/packet_filter_rules.h"
#include "platform/sys/resolver.h"

namespace sys {

// What a tunnel that is up brings to the system's network settings.
struct TunnelNetwork {
  std::string name;  // the resolver record's name: the tunnel's device, when it has one
  TunnelDns dns;
  bool carries_ipv6 = false;
  // The VPN server(s): never routed into the tunnel.
  std::vector<std::string> vpn_servers;
};

// What a client asks of the packet filter while it protects a connection:
// nothing leaves but to these.
struct Protection {
  std::vector<VpnEndpoint> servers;  // the attempt's (none between attempts)
  bool through_tunnel = false;       // the tunnel that is up, and DNS only into it
  bool allow_lan = true;
  bool operator==(const Protection&) const = default;
};

// The client's changes to the resolver and the packet filter, each recorded
// in the state directory ("netstate.json") before it is made and undone
// from that record: at disconnect, when protection ends, and at the next
// start after a crash. The packet filter holds one table of ours, derived
// from what is asked: a protection, else the lockdown (which the record
// keeps, a crash included), else a tunnel without IPv6 keeping IPv6 off the
// open link, else none. A resolver file replaced for the tunnel is
// watched while it is: someone else's rewrite (a network manager's new
// lease) is taken back at once and becomes the version given back. Any
// thread.
class NetGuard {
 public:
  static constexpr char kStateFile[] = "netstate.json";

  // |resolv_conf|: the resolver file replaced where no resolvconf exists.
  explicit NetGuard(std::string resolv_conf = resolver::kResolvConf);

  // The tunnel's resolver (when it brings name servers) and, when it
  // carries no IPv6, IPv6 refused beyond the local networks; routes the
  // server pushed through the tunnel device that would take the local
  // network or the VPN server into the tunnel are taken away. Replaces what
  // an earlier tunnel set. False when a part could not be made.
  bool ApplyTunnel(const TunnelNetwork& network);
  void RestoreTunnel();
  // Nothing leaves but what |protection| lets through, until ended. False
  // when the packet filter refused the table (the log says why).
  bool Protect(const Protection& protection);
  void EndProtection();
  // The lockdown: with no protection asked, nothing leaves but to the
  // local network (when allowed), also across a crash and restarts.
  bool SetLockdown(bool on, bool allow_lan);
  // Undoes whatever the record holds (what a crashed run left); a lockdown
  // is put back rather than lifted.
  void Repair();
  // The record next to what the system shows, for support.
  std::string Describe();

 private:
  struct Tunnel {
    std::string name;
    std::vector<std::string> dns_servers;
    bool carries_ipv6 = false;
  };

  bool Save();
  // Through what keeps the system's DNS; the file where that refuses.
  bool ApplyResolver(const std::string& name, const TunnelDns& dns);
  // Records |plan| and carries it out; a replaced file is watched.
  bool MakeResolver(const Json::Value& plan, const std::string& where);
  // Gives the resolver back; the file's watch is handed to |retired|, to be
  // stopped once |lock_| is free (its call may be waiting for it).
  void RestoreResolverLocked(std::unique_ptr<FileWatch>* retired);
  void OnResolverFileChanged();
  // The table the state asks for, recorded and put in place; |always| even
  // when it is the one in place.
  std::optional<FilterTable> WantedTable() const;
  bool Enforce(bool always = false);
  void UndoEarlierVersionsRoutes();

  std::string resolv_conf_;
  std::mutex lock_;
  Json::Value record_;
  std::optional<Protection> protection_;
  std::optional<Tunnel> tunnel_;
  // Last: it stops first, before what its calls use.
  std::unique_ptr<FileWatch> resolver_watch_;
};

}  // namespace sys
