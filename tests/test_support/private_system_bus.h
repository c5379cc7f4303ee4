#pragma once

#include <memory>
#include <string>

#include "tests/test_support/process_runner.h"
#include "tests/test_support/temp_dir.h"

namespace testing_support {

// A system bus of the test's own (dbus-daemon on a socket in a temporary
// folder) with the logind stand-in on it; the process's system bus while
// it lives (DBUS_SYSTEM_BUS_ADDRESS).
class PrivateSystemBus {
 public:
  PrivateSystemBus();
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  bool ready() const { return ready_; }
  // Where its socket lies (kept visible to a sandboxed daemon).
  const std::string& folder() const { return dir_.path(); }
  // What the stand-in logged so far.
  std::string StandInLog() const;
  // Whether the stand-in logged |line| at least |count| times within |timeout_ms|.
  bool WaitForStandIn(const std::string& line, size_t count, int timeout_ms) const;
  // PrepareForSleep(true) or (false) from the stand-in.
  void Sleep();
  void Wake();

 private:
  ScopedTempDir dir_;
  std::unique_ptr<BackgroundProgram> daemon_;
  std::unique_ptr<BackgroundProgram> logind_;
  bool ready_ = false;
};

}  // namespace testing_support
