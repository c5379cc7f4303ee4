/*
 * Checks whether a program is already authorised in the firewall and adds it only if it is not,
 * printing each outcome to standard output.
 */
#include "ov/openvpn/firewall_rule.h"

#include <cstdio>

#include "platform/sys/firewall.h"

bool EnsureFirewallRule(const std::string& executable) {
  if (sys::IsAuthorizedApplicationEnabled(executable)) {
    std::printf("Authorized application %s is enabled in the firewall.\n", executable.c_str());
    return true;
  }
  std::printf("Authorized application %s is disabled in the firewall.\n", executable.c_str());
  // The result of the add decides; the firewall is not asked again.
  if (!sys::AddAuthorizedApplication(executable, "VpnCoreDeamon")) {
    std::printf("Add failed: %s\n", executable.c_str());
    return false;
  }
  std::printf("Authorized application %s is now enabled in the firewall.\n", executable.c_str());
  return true;
}
