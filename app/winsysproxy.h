#pragma once

// The system proxy pointed at the V2Ray core's HTTP inbound and back. On
// Linux this is the GNOME proxy setting (GSettings "org.gnome.system.proxy").

#include <string>

// "127.0.0.1:PORT": the core's HTTP inbound (8892 for root, the desktop
// user's own port otherwise).
std::string V2rayProxyServer();
inline constexpr char kV2rayProxyBypass[] = "localhost";

// Query results.
enum ProxyState {
  kProxyNone = 0,    // no proxy in use
  kProxyOurs = 1,    // the client's own proxy is active
  kProxyFailed = 2,  // the query failed
  kProxyOther = 3,   // another proxy is active
};

// Points the proxy at the core. The user's own proxy setting is recorded in
// the state directory first (once: a record already there is the user's).
bool SetV2rayProxy();
int QueryV2rayProxy();
// Undoes SetV2rayProxy: while the client's own proxy is active, the user's
// recorded setting comes back (direct when there is none). Any other setting
// is the user's and stays as it is. The record is dropped either way.
void ClearSystemProxy();
