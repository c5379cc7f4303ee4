#pragma once

#include <string>

// Makes |executable| an enabled authorised application of the firewall
// under the name "VpnCoreDeamon". False when it could not be added.
bool EnsureFirewallRule(const std::string& executable);
