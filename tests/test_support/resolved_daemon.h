#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/test_support/private_system_bus.h"
#include "tests/test_support/process_runner.h"
#include "tests/test_support/temp_dir.h"

namespace testing_support {

// Debian's systemd-resolved for the calling network namespace, on the
// process's (private) system bus, in a mount namespace of its own: its
// /run is a fresh one and its configuration the test's (no LLMNR or
// multicast DNS, no fallback servers), so nothing of the machine's own is
// read or left. Stopped when destroyed.
class ResolvedDaemon {
 public:
  ResolvedDaemon();
  ~ResolvedDaemon();
  ResolvedDaemon(const ResolvedDaemon&) = delete;
  ResolvedDaemon& operator=(const ResolvedDaemon&) = delete;

  bool ready() const { return ready_; }
  std::string Log() const;

 private:
  ScopedTempDir dir_;
  std::unique_ptr<BackgroundProgram> daemon_;
  bool ready_ = false;
};

// The e2e lab's client as a machine whose DNS systemd-resolved keeps: a
// private system bus with resolved on it, the open link's name server on
// the open link (as a network manager puts it there), and the resolver
// file naming resolved's stub. The lab's own file comes back at the end.
class ResolvedMachine {
 public:
  static constexpr char kStubFile[] =
      "# This is /run/systemd/resolve/stub-resolv.conf managed by man:systemd-resolved(8).\n"
      "nameserver 127.0.0.53\noptions edns0 trust-ad\n";

  ResolvedMachine();
  ~ResolvedMachine();

  bool ready() const { return ready_; }
  const std::string& bus_folder() const { return bus_.folder(); }
  std::string Log() const { return resolved_ ? resolved_->Log() : std::string(); }
  // What resolved holds for each link: servers, domains, default routes.
  static std::string Links();

 private:
  PrivateSystemBus bus_;
  std::unique_ptr<ResolvedDaemon> resolved_;
  bool ready_ = false;
};

// resolvectl against the process's system bus: whether it succeeded, and
// its output.
bool Resolvectl(const std::vector<std::string>& args, std::string* output = nullptr);

}  // namespace testing_support
