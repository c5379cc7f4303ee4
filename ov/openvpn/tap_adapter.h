#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/sys/net_adapters.h"

inline constexpr char kTapDescription[] = "TAP-Windows Adapter V9";

// Adapter status of the tunnel device.
enum TapStatus {
  kTapMissing = 0,  // no adapter described "TAP-Windows Adapter V9"
  kTapFree = 1,     // down, or up only because of our own leftover engine
  kTapBusy = 2,     // up and held by another program
  kTapOther = 3,    // present with another operational status
};

// Decides the status from the adapter list (|listed| false: the list could
// not be read). |kill_stray| ends the client's leftover engine processes and
// says whether there were any.
int TapAdapterStatus(const std::vector<sys::NetAdapter>& adapters, bool listed,
                     const std::function<bool()>& kill_stray);

// Whether the tunnel device holds an address: an engine has brought its
// tunnel up, or a killed one left it there.
bool TunnelDeviceHoldsAddress(const std::vector<sys::NetAdapter>& adapters);

// The installer of this machine's architecture in |install_dir|.
std::string TapInstallerPath(const std::string& install_dir);
// Runs the installer (creating the device) and waits for it.
void RunTapInstaller(const std::string& install_dir);
// Runs the installer in its "-updateone" mode (resetting the device) and waits.
void RunTapUpdateOne(const std::string& install_dir);
