#pragma once

#include <stdlib.h>

#include <string>

namespace testing_support {

// A fresh folder under /tmp, removed with everything in it when destroyed.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    char templ[] = "/tmp/corvex-test-XXXXXX";
    path_ = mkdtemp(templ);
  }
  ~ScopedTempDir() { (void)std::system(("rm -rf '" + path_ + "'").c_str()); }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testing_support
