#pragma once

#include <json/json.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/resolver.h"
#include "platform/sys/routes.h"

namespace sys {

// What a tunnel that is up brings to the system's network settings.
struct TunnelNetwork {
  std::string name;  // the resolver record's name: the tunnel's device
  TunnelDns dns;
  bool carries_ipv6 = false;
  // The VPN server(s): never routed into the tunnel.
  std::vector<std::string> vpn_servers;
};

// The client's changes to the resolver and the routes, each recorded in the
// state directory ("netstate.json") before it is made and undone from that
// record: at disconnect, when the block is lifted, and at the next start
// after a crash. Any thread.
class NetGuard {
 public:
  static constexpr char kStateFile[] = "netstate.json";

  // |resolv_conf|: the resolver file replaced where no resolvconf exists.
  explicit NetGuard(std::string resolv_conf = resolver::kResolvConf);

  // The tunnel's resolver (when it brings name servers) and, when it
  // carries no IPv6, IPv6 refused beyond the local link; routes the server
  // pushed through the tunnel device that would take the local network or
  // the VPN server into the tunnel are taken away. Replaces what an earlier
  // tunnel set. False when a part could not be made.
  bool ApplyTunnel(const TunnelNetwork& network);
  void RestoreTunnel();
  // Nothing leaves but to |servers| (IP literals) and the local network.
  bool Block(const std::vector<std::string>& servers);
  void Lift();
  bool blocked();
  // Undoes whatever the record holds (what a crashed run left).
  void Repair();
  // The record next to what the system shows, for support.
  std::string Describe();

 private:
  bool Save();
  // Through |resolvconf| when not empty, else (or when it refuses) the file.
  bool ApplyResolver(const std::string& name, const TunnelDns& dns, const std::string& resolvconf);
  void RestoreTunnelLocked();
  // The routes and rules of |member|: recorded, made, and the record left
  // with exactly those that were made.
  bool MakeRoutes(const char* member, const std::vector<routes::Command>& commands);
  void UndoRoutes(const Json::Value& held);
  void LiftLocked();

  std::string resolv_conf_;
  std::mutex lock_;
  Json::Value record_;
};

}  // namespace sys
