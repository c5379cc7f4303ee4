#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/compat/ras.h"
#include "platform/sys/net_guard.h"

// What the client needs root for, behind one interface: done in this process
// when the client runs as root, or asked of corvexvpn-helper when it runs as
// the desktop user. UI thread, unless said otherwise.
class PrivilegedOps {
 public:
  // One OpenVPN engine started for this client. Destroying it ends the
  // program (in the background) and removes its files.
  class OpenVpnRun {
   public:
    // Called on any thread; each descriptor is the callee's to close.
    class Listener {
     public:
      // The program runs; its standard output and error.
      virtual void OnEngineStarted(int output_fd, int error_fd) = 0;
      // The program has connected to its management channel.
      virtual void OnEngineChannel(int management_fd) = 0;
      // It could not be started (or, from the helper, the helper is gone).
      virtual void OnEngineFailed(const std::string& reason) = 0;

     protected:
      ~Listener() = default;
    };
    virtual ~OpenVpnRun() = default;
    // The program's pid, -1 before it runs.
    virtual pid_t pid() const = 0;
  };

  virtual ~PrivilegedOps() = default;

  // The tunnel device's TapStatus; may end stray engines to free it.
  virtual int TunnelDeviceStatus() = 0;
  // Creates the device unless it exists (any thread).
  virtual void EnsureTunnelDevice() = 0;
  // Takes the device down without addresses (any thread).
  virtual void ResetTunnelDevice() = 0;
  // Ends one running process of each of this installation's engine
  // programs that no live client holds; true when any was running.
  virtual bool EndStrayEngines() = 0;
  // Starts the engine with |config_text| (checked again where it runs);
  // |listener| hears about it until the run is destroyed.
  virtual std::unique_ptr<OpenVpnRun> StartOpenVpn(const std::string& config_text, OpenVpnRun::Listener* listener) = 0;
  // The remote access service the IKEv2 engine dials through (any thread).
  virtual sys::ras::Dialer* RemoteAccess() = 0;
  // The resolver and IPv6 settings of the tunnel that is now up (its
  // servers and domains, whether it carries IPv6; the record's name is the
  // implementation's), and back to the system's own.
  virtual bool ApplyTunnelNetwork(const sys::TunnelNetwork& network) = 0;
  virtual void RestoreTunnelNetwork() = 0;
  // While a connection is protected: nothing leaves but what |protection|
  // lets through, until ended (any thread). False when the packet filter
  // refused the table.
  virtual bool ProtectTraffic(const sys::Protection& protection) = 0;
  virtual void EndProtection() = 0;
  // The machine's lockdown, kept across restarts: with no protection held,
  // nothing leaves but to the local network (when |allow_lan|).
  virtual bool SetLockdown(bool on, bool allow_lan) = 0;
  // Undoes the network changes a crashed run of this client left.
  virtual void RepairNetwork() = 0;
  // Whether the work can be done now: this process is root, or a helper
  // answers (one that was gone is looked for again).
  virtual bool Available() = 0;
  // Whether the last tunnel start, the last look at the tunnel device or the
  // last protection asked found another user's tunnel holding the machine
  // (no node can help then).
  virtual bool AnotherUsersTunnel() = 0;

  // The process's implementation: the one set at start-up, else the
  // in-process one for this installation.
  static PrivilegedOps* Get();
  static void Set(std::unique_ptr<PrivilegedOps> ops);
};

// Which running engines are strays to end.
enum class StrayEngines {
  // Any process of the installation's engine programs this process does
  // not run (a root client: a killed run's engines).
  kOfInstallation,
  // None: the caller keeps its own record of what it started (the helper,
  // which must never end another user's engine).
  kNone,
};

// The work itself, done by this process (as root) for the installation in
// |install_dir|: each engine gets a folder "ovpn-N" of |engines_folder|. An
// engine it started and that still runs is no stray.
std::unique_ptr<PrivilegedOps> MakeInProcessOps(const std::string& install_dir, const std::string& engines_folder,
                                                StrayEngines strays = StrayEngines::kOfInstallation);
