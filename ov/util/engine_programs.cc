/*
 * Lists the client's engine programs, each by its installed path and the real executable behind
 * it, and ends their processes. A stray is looked up by such an entry, checked against the pids
 * still in use, and stopped through the same function as a known pid.
 */
#include "ov/util/engine_programs.h"

#include <filesystem>

#include "ov/util/logmanager.h"

namespace {

// Driver32/vpncore runs this program under its own name.
constexpr char kOpenVpnBinary[] = "/usr/sbin/openvpn";

std::string Resolved(const std::string& path) {
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(path, ec);
  return ec ? path : resolved.string();
}

}  // namespace

void StopEngineProcess(pid_t pid) {
  if (pid > 0) sys::StopProcess(pid, kEngineStopGraceMs, kEngineNoticeMs);
}

std::vector<sys::OwnEngine> OwnEnginePrograms(const std::string& install_dir) {
  // The entries must keep the order of OwnProgram, whose values 0 to 2 number them.
  return {
      {install_dir + "/Driver32/vpncore", Resolved(kOpenVpnBinary)},
      {install_dir + "/core/v2ray", Resolved(install_dir + "/core/v2ray")},
      {install_dir + "/core/tun2socks", Resolved(install_dir + "/core/tun2socks")},
  };
}

bool StopStrayEngine(const sys::OwnEngine& program, const std::set<pid_t>& live) {
  bool found = false;
  for (const pid_t pid : sys::FindEngineProcesses(program)) {
    if (live.count(pid)) continue;
    if (!found && !sys::IsProcessStopping(pid)) {
      VxGlue::LogPrintf("stray engine: ending %s (pid %d)", program.install_path.c_str(), pid);
      StopEngineProcess(pid);
    }
    found = true;
  }
  return found;
}
