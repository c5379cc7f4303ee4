#pragma once

// The system proxy pointed at the V2Ray core's HTTP inbound and back. On
// Linux this is the GNOME proxy setting (GSettings "org.gnome.system.proxy").

inline constexpr char kV2rayProxyServer[] = "127.0.0.1:8892";
inline constexpr char kV2rayProxyBypass[] = "localhost";

// Query results.
enum ProxyState {
  kProxyNone = 0,    // no proxy in use
  kProxyOurs = 1,    // the client's own proxy is active
  kProxyFailed = 2,  // the query failed
  kProxyOther = 3,   // another proxy is active
};

bool SetV2rayProxy();
int QueryV2rayProxy();
void ClearSystemProxy();
