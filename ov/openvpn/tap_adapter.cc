#include "ov/openvpn/tap_adapter.h"

#include "ov/util/logmanager.h"
#include "platform/sys/process.h"
#include "util/sysinfo.h"

bool TunnelDeviceHoldsAddress(const std::vector<sys::NetAdapter>& adapters) {
  for (const auto& a : adapters) {
    if (a.description == kTapDescription && !a.ipv4.empty()) return true;
  }
  return false;
}

int TapAdapterStatus(const std::vector<sys::NetAdapter>& adapters, bool listed,
                     const std::function<bool()>& kill_stray) {
  if (!listed) {
    VxGlue::LogPrintf("CheckTapAdapter: the adapter list could not be read");
    return kTapMissing;
  }
  for (const auto& a : adapters) {
    if (a.description.find(kTapDescription) == std::string::npos) continue;
    if (a.status == sys::OperStatus::kDown) return kTapFree;
    if (a.status != sys::OperStatus::kUp) return kTapOther;
    // Up, but no program holds it: the engine of the last attempt has just
    // let go and the state has not caught up yet.
    if (!a.carrier) return kTapFree;
    if (!kill_stray()) return kTapBusy;
    VxGlue::LogPrintf("find our process for tap");
    return kTapFree;
  }
  return kTapMissing;
}

std::string TapInstallerPath(const std::string& install_dir) {
  return install_dir + (util::Is64BitWindows() ? "/installtapx64" : "/installtapx86");
}

namespace {

void RunAndWait(const std::vector<std::string>& argv) {
  const pid_t pid = sys::SpawnProcess(argv, sys::SpawnOptions());
  // An installer that does not start is not waited for; the caller's check
  // of the adapter tells the outcome.
  if (pid > 0) sys::WaitProcess(pid);
}

}  // namespace

void RunTapInstaller(const std::string& install_dir) { RunAndWait({TapInstallerPath(install_dir), install_dir, "/S"}); }

void RunTapUpdateOne(const std::string& install_dir) {
  // The installer's command line runs the description into the directory;
  // split as a command line would be.
  RunAndWait({TapInstallerPath(install_dir), "-updateone", "TAP-Windows", "Adapter", "V9" + install_dir, "/S"});
}
