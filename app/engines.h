#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/cdatamgr.h"
#include "platform/sys/packet_filter_rules.h"

class MainVpnManager;

// The main window's start-up of the tunnel engines: the IKEv2 engine (the
// deployment's CA and charon socket) and the V2Ray engine (credentials and
// check address) given to the dispatcher.
void InstallEngines();

// What an attempt needs besides its node.
struct AttemptInput {
  const CDataMgr& data;
  std::string user_name;  // the activation's
  std::string user_passwd;
  uint32_t r = 0;  // the attempt's draw
};

// One kind of tunnel engine as the connection controller drives it. A new
// engine is one entry of the table in engines.cc and its start function.
struct EngineKind {
  int32_t service_type;      // of the server list (ServiceType)
  int vpn_type;              // of the dispatcher (VpnType)
  bool needs_tunnel_device;  // the tunnel device is checked first (the TAP dialogs)
  bool sets_system_proxy;    // once connected, the system proxy points at the engine
  bool privileged;           // its engine runs through PrivilegedOps (the helper, for the desktop user)
  // Hands |server| to the dispatcher's engine of this kind and starts it.
  void (*start)(MainVpnManager* vpn, const ServerEntry& server, const AttemptInput& input);
  // Every way the engine may reach |server| (the leak protection lets
  // these through during the attempt); none for a server that is no
  // address literal.
  std::vector<sys::VpnEndpoint> (*endpoints)(const ServerEntry& server, const CDataMgr& data);
};

// The engine's name as users read it, for the protocol an engine reports
// ("udp", "tcp", "ikev2", "v2ray"): "OpenVPN UDP", "IKEv2"…
std::string EngineName(const std::string& protocol);

// The kind serving |server|; null when the client has no engine for it.
const EngineKind* FindEngineKind(const ServerEntry& server);
// The kind of a dispatcher type; null for an unknown one.
const EngineKind* EngineKindOfType(int vpn_type);

// UDP or TCP and the port of one OpenVPN attempt, from the tier's port
// lists, the connect-priority value and two draws (|coin| decides
// priority 3). Port 0: TCP was chosen and there is no TCP port.
struct TransportChoice {
  bool tcp = false;
  uint16_t port = 0;
};
TransportChoice ChooseTransport(const std::vector<int32_t>& udp_ports, const std::vector<int32_t>& tcp_ports,
                                int priority, uint32_t r, uint32_t coin);
