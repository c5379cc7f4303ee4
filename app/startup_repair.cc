#include "app/startup_repair.h"

#include "app/deploy_settings.h"
#include "app/winsysproxy.h"
#include "ov/ipsec_glue/ipsecmanager.h"
#include "platform/base/logging.h"
#include "platform/compat/ras.h"
#include "platform/sys/network_hold.h"
#include "platform/sys/process.h"
#include "platform/sys/run_dir.h"
#include "privileged/privileged_ops.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

// Each round ends one process of each engine program.
constexpr int kMaxStrayRounds = 16;

}  // namespace

void RepairLeftovers() {
  static bool repaired = false;
  if (repaired) return;
  repaired = true;
  // Engines end within a moment; the window has no input to take yet.
  for (int round = 0; round < kMaxStrayRounds && PrivilegedOps::Get()->EndStrayEngines(); ++round) {
    sys::WaitForStoppedProcesses();
    LOG(WARNING) << "an engine of an earlier run was still running; ended";
  }
  if (const int removed = sys::RemoveStaleRunFiles()) {
    LOG(WARNING) << "removed the files of " << removed << " earlier run(s)";
  }
  if (QueryV2rayProxy() == kProxyOurs) {
    LOG(WARNING) << "the system proxy still points at the V2Ray core of an earlier run; restoring the user's";
  }
  ClearSystemProxy();
  PrivilegedOps::Get()->RepairNetwork();
  sys::ras::Service::Get()->set_socket(GetDeploySettings().vici_socket);
  PrivilegedOps::Get()->RemoteAccess()->HangUpEntry(
      IpsecManager::EntryNameFor(util::ToNarrow(util::GetExecutableStem())));
  sys::ReleaseNetwork();
  LOG(INFO) << "Startup: leftovers of an earlier run repaired";
}

void CleanUpAtExit() {
  // Engines still on their way out end first (each within its grace).
  sys::WaitForStoppedProcesses();
  ClearSystemProxy();
  // The tunnel's resolver and the protection end with the client (a
  // lockdown stays: it is the machine's).
  PrivilegedOps::Get()->RestoreTunnelNetwork();
  PrivilegedOps::Get()->EndProtection();
}
