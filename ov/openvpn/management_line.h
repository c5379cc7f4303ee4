#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/net_guard.h"

namespace ov {

// The index of the last state name a ">STATE:" notice carried (0 before any).
enum ManagementStateIndex {
  kMgmtNone = 0,
  kMgmtConnecting = 2,
  kMgmtResolve = 3,
  kMgmtTcpConnect = 4,
  kMgmtWait = 5,
  kMgmtAuth = 6,
  kMgmtGetConfig = 7,
  kMgmtAssignIp = 8,
  kMgmtAddRoutes = 9,
  kMgmtConnected = 10,
  kMgmtReconnecting = 11,
  kMgmtExiting = 12,
};

// What the management conversation has told the engine so far.
struct ManagementState {
  int index = kMgmtNone;
  std::string tunnel_ip, ipv6, remote, local;
  int64_t bytes_in = 0, bytes_out = 0;
  // The name servers and domains the server pushed and whether the tunnel
  // has IPv6, as the engine reports its tunnel coming up (">UPDOWN:UP", its
  // environment, ">UPDOWN:ENV,END").
  sys::TunnelNetwork network;
  // Where the tunnel's far end and own address are, as its up report says
  // ("route_vpn_gateway", "ifconfig_remote", "ifconfig_local",
  // "ifconfig_netmask"): what the client's probe is sent to is chosen from
  // them (TunnelProbeAddress).
  std::string up_gateway, up_remote, up_local, up_netmask;
  bool reading_up_env = false;
};

// Where a probe through the tunnel that came up goes: its gateway or its
// pushed name server when either lies inside the tunnel's own subnet, else
// the far end of a point-to-point tunnel; empty when none is known. Never an
// address the server could point elsewhere (the local network, say).
std::string TunnelProbeAddress(const ManagementState& state);

// The pause between the user name and the password the engine is sent.
inline constexpr int kPasswordPauseMs = 10;

// One command for the executable, sent after waiting |delay_ms|.
struct ManagementCommand {
  std::string text;
  int delay_ms = 0;
};

// What one notice asks the engine to do; the engine carries it out (posts
// go to its hidden window, commands to the socket).
struct ManagementActions {
  bool connected = false;            // message 2027
  bool exiting = false;              // message 2026
  bool bytecount = false;            // message 2025
  std::optional<int> hold_seconds;   // message 2028
  bool credentials_refused = false;  // a credential the protocol cannot carry
  bool tunnel_up = false;            // the tunnel is up; |network| in the state is complete
  std::vector<ManagementCommand> commands;
  std::vector<std::string> logs;
};

// Reads one line of the conversation (the line feed removed). Lines that are
// not notices (not starting with ">") change nothing.
ManagementActions OnManagementLine(const std::string& line, ManagementState* state, const std::string& user,
                                   const std::string& password);

// A credential as a management-protocol argument: in double quotes, with
// backslashes and double quotes escaped; nothing when it holds a line end.
std::optional<std::string> QuoteManagementValue(const std::string& value);

}  // namespace ov
