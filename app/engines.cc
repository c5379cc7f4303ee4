/*
 * Ties each kind of server to the engine that serves it through one constant table. A lookup by
 * service type or engine type yields a row, whose functions start an attempt on the shared
 * MainVpnManager and list the endpoints that attempt may talk to. The start functions return
 * nothing: an attempt that cannot begin simply returns without starting an engine. InstallEngines
 * has to run after the deployment settings are loaded, because it hands their values to the
 * engines.
 */
#include "app/engines.h"

#include <cstdlib>
#include <memory>

#include "app/deploy_settings.h"
#include "app/thread/api_host.h"
#include "app/thread/events.h"
#include "ov/common/mainvpnmanager.h"
#include "ov/ipsec_glue/ipsecmanager.h"
#include "ov/openvpn/openvpnmanager.h"
#include "ov/openvpn/ovpn_config.h"
#include "ov/v2ray_glue/v2raymanager.h"
#include "platform/compat/ras.h"
#include "platform/sys/address.h"
#include "platform/sys/ticks.h"
#include "util/cipher.h"
#include "util/sysinfo.h"
#include "util/text.h"

// Passes on the settings as they are at this moment. A later change to the IKEv2 user or
// credential still reaches the next attempt, which reads them again, but the values handed over
// here are not refreshed.
void InstallEngines() {
  const DeploySettings& deploy = GetDeploySettings();
  GetV2raySettings()->credentials = {deploy.vmess_user_id, deploy.socks_user, deploy.socks_pass, deploy.quic_key};
  sys::ras::Service::Get()->set_socket(deploy.vici_socket);
  const Ikev2Setup ikev2{deploy.ikev2_ca_pem, util::GetProgramDirectory(), util::ToNarrow(util::GetExecutableStem())};
  MainVpnManager::GetInstance()->SetEngines(std::make_unique<IpsecManager>(ikev2),
                                            std::make_unique<V2rayManager>(deploy.v2ray_check_url));
}

// Both random numbers come from the caller, so equal input gives an equal choice. With priority 3
// and both port lists filled, coin 5 is odd and picks TCP, coin 4 picks UDP.
TransportChoice ChooseTransport(const std::vector<int32_t>& udp_ports, const std::vector<int32_t>& tcp_ports,
                                int priority, uint32_t r, uint32_t coin) {
  TransportChoice choice;
  // Priority 1 (or none) is UDP, 3 a coin toss, anything else TCP; without
  // UDP ports it is TCP.
  choice.tcp = priority == 3 ? (coin & 1) == 1 : priority != 1;
  // Overrides the priority, in this direction only: when TCP is chosen and has no ports, the UDP
  // ports are not tried and no port is drawn.
  if (udp_ports.empty()) choice.tcp = true;
  // r mod (n - 1), as deployed servers expect: the last of several ports is
  // never drawn.
  auto pick = [r](const std::vector<int32_t>& ports) {
    // A single port is handled apart because n - 1 would be 0 and the modulo undefined. With three
    // ports, r = 5 gives 5 % 2 = 1, the second port; with two, the first is drawn every time. The
    // list must not be empty, which both calls below make sure of.
    return ports.size() == 1 ? ports[0] : ports[r % (ports.size() - 1)];
  };
  if (!choice.tcp) {
    choice.port = static_cast<uint16_t>(pick(udp_ports));
  } else if (!tcp_ports.empty()) {
    choice.port = static_cast<uint16_t>(pick(tcp_ports));
  }
  return choice;
}

namespace {

constexpr uint16_t kIkePort = 500;
constexpr uint16_t kIkeNatTraversalPort = 4500;

// Raised before the engine is asked to start, so the event tells of an attempt, not of a running
// engine. The names passed in are the ones EngineName knows.
void RaiseConnectStart(const std::string& item_name) {
  RaiseEvent(EventChannel::kBoth, "vpn_4_connect_start", {{"item_name", item_name}});
}

// IKEv2: the deployment's credentials for every node.
void StartIkev2(MainVpnManager* vpn, const ServerEntry& server, const AttemptInput&) {
  vpn->SetType(kVpnIkev2);
  RaiseConnectStart("ikev2");
  const auto& deploy = GetDeploySettings();
  const std::string password = util::DecodeBuiltinCredential(deploy.ikev2_credential).value_or(std::string());
  // The engine starts only if the manager accepts the server and the credentials.
  if (vpn->SetIkev2Server(server.host, deploy.ikev2_user, password)) vpn->StartEngine();
}

// V2Ray: the node's first plugin record; a node without one has nothing to
// run.
void StartV2ray(MainVpnManager* vpn, const ServerEntry& server, const AttemptInput&) {
  // Returns before SetType and the event, so such a node leaves the manager's type unchanged.
  if (server.plugins.empty()) return;
  vpn->SetType(kVpnV2Ray);
  RaiseConnectStart("v2ray");
  const PluginDescriptor& p = server.plugins.front();
  if (vpn->SetV2rayConfig(p.plugin, p.ip, p.port, p.outbound, p.quicHeader, p.mode, p.host)) vpn->StartEngine();
}

// OpenVPN: the tier's template and options, then UDP or TCP by the connect
// priority.
void StartOpenVpn(MainVpnManager* vpn, const ServerEntry& server, const AttemptInput& input) {
  vpn->SetType(kVpnOpenVpn);
  OpenVPNManager* engine = vpn->openvpn();
  const CDataMgr& data = input.data;
  const ServerConfig& block = data.IsVip() ? data.vip_config() : data.free_config();
  // Only a server without plugin records gets the tier's key, template and extra lines here; the
  // transport choice and the connect below run for both.
  if (server.plugins.empty()) {
    if (!block.obscure_key.empty()) engine->SetObscureKey(block.obscure_key);
    engine->SetTemplate(block.template_text);
    for (const auto& line : ov::OpenVpnExtraLines(block.cipher_line, ApiHosts()->CurrentApiHost())) {
      engine->AddExtraLine(line);
    }
  }
  vpn->AttachObserver();

  // Always the free block's ports, also for VIP users.
  std::srand(static_cast<unsigned>(sys::GetTickCount()));
  const TransportChoice choice =
      ChooseTransport(data.free_config().udp_ports, data.free_config().tcp_ports, data.CurrentConnectPriority(),
                      input.r, static_cast<uint32_t>(std::rand()));
  if (choice.port == 0) return;  // TCP chosen and no TCP port
  const std::string protocol = choice.tcp ? "tcp" : "udp";
  RaiseConnectStart(protocol);
  // The UDP attempt names itself to the node with the connect id.
  const std::string composite_user = "402_" + CDataMgr::CurrentConnectionId() + "_" + input.user_name;
  // For user "ann" and connect id "77", UDP logs in as "402_77_ann" and TCP as plain "ann".
  vpn->ConnectOpenVpn(server.host, choice.port, protocol, choice.tcp ? input.user_name : composite_user,
                      input.user_passwd);
}

// IKE and its NAT traversal, and ESP itself.
std::vector<sys::VpnEndpoint> Ikev2Endpoints(const ServerEntry& server, const CDataMgr&) {
  // A host name yields no endpoints, since they are listed by literal address and nothing is
  // resolved here.
  if (!sys::IsAddressLiteral(server.host)) return {};
  return {{server.host, sys::VpnEndpoint::kUdp, kIkePort},
          {server.host, sys::VpnEndpoint::kUdp, kIkeNatTraversalPort},
          {server.host, sys::VpnEndpoint::kEsp, 0}};
}

// The core's server, over TCP or (QUIC, mKCP) UDP.
std::vector<sys::VpnEndpoint> V2rayEndpoints(const ServerEntry& server, const CDataMgr&) {
  if (server.plugins.empty()) return {};
  const PluginDescriptor& p = server.plugins.front();
  // The range is checked before the cast to 16 bits, which would otherwise turn 65537 into port 1.
  if (!sys::IsAddressLiteral(p.ip) || p.port <= 0 || p.port > UINT16_MAX) return {};
  const auto port = static_cast<uint16_t>(p.port);
  return {{p.ip, sys::VpnEndpoint::kTcp, port}, {p.ip, sys::VpnEndpoint::kUdp, port}};
}

// Every port the transport choice may pick.
std::vector<sys::VpnEndpoint> OpenVpnEndpoints(const ServerEntry& server, const CDataMgr& data) {
  std::vector<sys::VpnEndpoint> endpoints;
  if (!sys::IsAddressLiteral(server.host)) return endpoints;
  // Reads the same free-block lists as StartOpenVpn. The two must stay in step, or an attempt
  // could use a port that is not listed here.
  for (const auto& [protocol, ports] : {std::pair{sys::VpnEndpoint::kUdp, &data.free_config().udp_ports},
                                        std::pair{sys::VpnEndpoint::kTcp, &data.free_config().tcp_ports}}) {
    for (const int32_t port : *ports) {
      if (port > 0 && port <= UINT16_MAX) endpoints.push_back({server.host, protocol, static_cast<uint16_t>(port)});
    }
  }
  return endpoints;
}

// Rows are filled by position and must follow EngineKind's member order. The table lives as long
// as the process, so pointers to its rows may be kept.
constexpr EngineKind kEngineKinds[] = {
    {kServiceIkev2, kVpnIkev2, false, false, true, StartIkev2, Ikev2Endpoints},
    {kServiceV2ray, kVpnV2Ray, false, true, false, StartV2ray, V2rayEndpoints},
    {kServiceOpenVpn, kVpnOpenVpn, true, false, true, StartOpenVpn, OpenVpnEndpoints},
};

}  // namespace

// The first matching row wins; null means no engine serves this service type, so callers have to
// test the result.
const EngineKind* FindEngineKind(const ServerEntry& server) {
  for (const auto& kind : kEngineKinds) {
    if (kind.service_type == server.service_type) return &kind;
  }
  return nullptr;
}

const EngineKind* EngineKindOfType(int vpn_type) {
  for (const auto& kind : kEngineKinds) {
    if (kind.vpn_type == vpn_type) return &kind;
  }
  return nullptr;
}

// An unknown protocol comes back unchanged, so the caller still has a text to show.
std::string EngineName(const std::string& protocol) {
  if (protocol == "udp") return "OpenVPN UDP";
  if (protocol == "tcp") return "OpenVPN TCP";
  if (protocol == "ikev2") return "IKEv2";
  if (protocol == "v2ray") return "V2Ray";
  return protocol;
}
