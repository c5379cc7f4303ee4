#pragma once

#include <string>

namespace testing_support {

// An address inside a network namespace of our own that never answers: the
// namespace is reached over a veth pair, and the host's neighbour entry for
// the address names a hardware address nobody has, so the namespace's
// interface drops every frame (SYNs included). Removed when destroyed.
class SilentHost {
 public:
  SilentHost();
  ~SilentHost();
  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }

 private:
  std::string ns_, host_if_;
  std::string address_ = "10.251.0.2";
  bool ok_ = false;
};

}  // namespace testing_support
