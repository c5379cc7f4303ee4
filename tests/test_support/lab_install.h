#pragma once

#include <string>

#include "tests/test_support/temp_dir.h"

namespace testing_support {

// An install tree of a test's own: the program copied (it finds its folder
// through /proc/self/exe), the engines and settings linked, a clean data
// folder (no device account of an earlier lab).
class LabInstall {
 public:
  LabInstall();
  std::string path(const std::string& name) const { return dir_.file(name); }
  // IKEv2 through the lab's client charon, trusting the lab CA.
  void UseLabCharon(const std::string& ca_file);
  // Readable and runnable by every user, writable by root alone (as an
  // installed client is).
  void ShareWithUsers();

 private:
  ScopedTempDir dir_;
};

}  // namespace testing_support
