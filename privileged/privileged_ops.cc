#include "privileged/privileged_ops.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "ov/openvpn/firewall_rule.h"
#include "ov/openvpn/tap_adapter.h"
#include "ov/util/engine_programs.h"
#include "ov/util/logmanager.h"
#include "platform/sys/net_adapters.h"
#include "platform/sys/process.h"
#include "platform/sys/run_dir.h"
#include "platform/sys/user_dirs.h"
#include "privileged/openvpn_process.h"
#include "util/sysinfo.h"

namespace {

// The pids of the engines this process runs, which no stray search may end.
class LiveEngines {
 public:
  void Add(pid_t pid) {
    std::lock_guard<std::mutex> lock(lock_);
    pids_.insert(pid);
  }
  void Remove(pid_t pid) {
    std::lock_guard<std::mutex> lock(lock_);
    pids_.erase(pid);
  }
  std::set<pid_t> Get() const {
    std::lock_guard<std::mutex> lock(lock_);
    return pids_;
  }

 private:
  mutable std::mutex lock_;
  std::set<pid_t> pids_;
};

class InProcessRun : public PrivilegedOps::OpenVpnRun {
 public:
  InProcessRun(std::string install_dir, std::string folder, std::shared_ptr<LiveEngines> live)
      : process_(install_dir + "/Driver32/vpncore", std::move(folder)),
        install_dir_(std::move(install_dir)),
        live_(std::move(live)) {}
  ~InProcessRun() override {
    if (pid_ > 0) {
      live_->Remove(pid_);
      StopEngineProcess(pid_);
      // OpenVPN leaves the persistent device up when it ends; it goes back
      // down as it was before the first engine, unless another engine has
      // it by then (the next one starts only after this).
      sys::AfterProcessesStopped([live = live_, dir = install_dir_] {
        if (live->Get().empty()) RunTapUpdateOne(dir);
      });
    }
  }

  bool Start(const std::string& config_text, Listener* listener, std::string* error) {
    if (!EnsureFirewallRule(install_dir_ + "/Driver32/vpncore")) VxGlue::LogPrintf("Firewall add failed.");
    ov::OpenVpnProcess::Started started;
    if (!process_.Start(
            config_text, [listener](int fd) { listener->OnEngineChannel(fd); }, &started, error)) {
      return false;
    }
    pid_ = started.pid;
    live_->Add(pid_);
    listener->OnEngineStarted(started.output_fd, started.error_fd);
    return true;
  }
  pid_t pid() const override { return pid_; }

 private:
  ov::OpenVpnProcess process_;  // first in, last out: its accept thread ends before the listener may go
  std::string install_dir_;
  std::shared_ptr<LiveEngines> live_;
  pid_t pid_ = -1;
};

// The resolver record of a tunnel: the tunnel device while an OpenVPN
// tunnel holds it up, else (IKEv2 has no device of its own) the client's name.
std::string TunnelRecordName() {
  std::vector<sys::NetAdapter> adapters;
  sys::ListNetAdapters(&adapters);
  for (const auto& a : adapters) {
    if (a.description == kTapDescription && a.carrier) return a.name;
  }
  return "corvexvpn";
}

class InProcessOps : public PrivilegedOps {
 public:
  InProcessOps(std::string install_dir, std::string engines_folder, StrayEngines strays)
      : install_dir_(std::move(install_dir)), engines_folder_(std::move(engines_folder)), strays_(strays) {}

  int TunnelDeviceStatus() override {
    std::vector<sys::NetAdapter> adapters;
    bool listed = sys::ListNetAdapters(&adapters);
    // A killed engine leaves its address on the persistent device: the next
    // one's packets would leave with the stale address, which its server
    // drops. (Asked before every OpenVPN attempt: the list is read once when
    // there is nothing to reset.)
    if (live_->Get().empty() && TunnelDeviceHoldsAddress(adapters)) {
      VxGlue::LogPrintf("The tunnel device still holds an earlier engine's address; resetting it.");
      ResetTunnelDevice();
      adapters.clear();
      listed = sys::ListNetAdapters(&adapters);
    }
    // An engine of the last attempt that is still ending holds the device
    // for a moment (past the point where /proc shows its program): it will
    // be free, and the next engine starts only once it has gone.
    return TapAdapterStatus(adapters, listed, [this] { return EndStrayEngines() || sys::ProcessesStopping(); });
  }
  void EnsureTunnelDevice() override { RunTapInstaller(install_dir_); }
  void ResetTunnelDevice() override { RunTapUpdateOne(install_dir_); }
  bool EndStrayEngines() override {
    if (strays_ == StrayEngines::kNone) return false;
    bool found = false;
    const std::set<pid_t> live = live_->Get();
    for (const auto& program : OwnEnginePrograms(install_dir_)) found = StopStrayEngine(program, live) || found;
    return found;
  }
  std::unique_ptr<OpenVpnRun> StartOpenVpn(const std::string& config_text, OpenVpnRun::Listener* listener) override {
    const std::string folder =
        engines_folder_.empty() ? std::string() : engines_folder_ + "/ovpn-" + std::to_string(++runs_);
    auto run = std::make_unique<InProcessRun>(install_dir_, folder, live_);
    std::string error;
    if (!run->Start(config_text, listener, &error)) {
      VxGlue::LogPrintf("OpenVPN not started: %s", error.c_str());
      listener->OnEngineFailed(error);
    }
    return run;
  }
  sys::ras::Dialer* RemoteAccess() override { return sys::ras::Service::Get(); }
  bool ApplyTunnelNetwork(const sys::TunnelNetwork& network) override {
    sys::TunnelNetwork named = network;
    named.name = TunnelRecordName();
    return guard_.ApplyTunnel(named);
  }
  void RestoreTunnelNetwork() override { guard_.RestoreTunnel(); }
  bool ProtectTraffic(const sys::Protection& protection) override { return guard_.Protect(protection); }
  void EndProtection() override { guard_.EndProtection(); }
  bool SetLockdown(bool on, bool allow_lan) override { return guard_.SetLockdown(on, allow_lan); }
  void RepairNetwork() override { guard_.Repair(); }
  bool Available() override { return sys::RunsAsRoot(); }
  // This process runs its own tunnels; another user's is the helper's to refuse.
  bool AnotherUsersTunnel() override { return false; }

 private:
  std::string install_dir_;
  std::string engines_folder_;
  StrayEngines strays_;
  std::atomic<int> runs_{0};
  std::shared_ptr<LiveEngines> live_ = std::make_shared<LiveEngines>();
  sys::NetGuard guard_;
};

std::unique_ptr<PrivilegedOps>& Current() {
  static std::unique_ptr<PrivilegedOps> ops;
  return ops;
}

}  // namespace

std::unique_ptr<PrivilegedOps> MakeInProcessOps(const std::string& install_dir, const std::string& engines_folder,
                                                StrayEngines strays) {
  return std::make_unique<InProcessOps>(install_dir, engines_folder, strays);
}

PrivilegedOps* PrivilegedOps::Get() {
  auto& ops = Current();
  if (!ops) ops = MakeInProcessOps(util::GetProgramDirectory(), sys::ProcessRunDirectory());
  return ops.get();
}

void PrivilegedOps::Set(std::unique_ptr<PrivilegedOps> ops) { Current() = std::move(ops); }
