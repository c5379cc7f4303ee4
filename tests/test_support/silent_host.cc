/*
 * Builds the unanswering address with a chain of ip commands that stops at the first failure, and
 * attempts the cleanup whether or not ok() is true.
 */
#include "tests/test_support/silent_host.h"

#include <unistd.h>

#include <cstdlib>

namespace testing_support {

namespace {
bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
}  // namespace

SilentHost::SilentHost() {
  // The remainder has at most five digits, so a name like "cvxs99999" is nine characters, within
  // Linux's limit of 15 for interface names.
  const std::string id = std::to_string(getpid() % 100000);
  ns_ = "cvx-silent-" + id;
  host_if_ = "cvxs" + id;
  const std::string peer = "cvxp" + id;
  ok_ = Sh("ip netns add " + ns_) && Sh("ip link add " + host_if_ + " type veth peer name " + peer) &&
        Sh("ip link set " + peer + " netns " + ns_) && Sh("ip addr add 10.251.0.1/30 dev " + host_if_) &&
        Sh("ip link set " + host_if_ + " up") && Sh("ip -n " + ns_ + " addr add " + address_ + "/30 dev " + peer) &&
        Sh("ip -n " + ns_ + " link set " + peer + " up") &&
        Sh("ip neigh replace " + address_ + " lladdr 02:00:00:00:00:99 dev " + host_if_ + " nud permanent");
}

SilentHost::~SilentHost() {
  // Deleting one end of a veth pair removes the other as well.
  Sh("ip link del " + host_if_);
  Sh("ip netns del " + ns_);
}

}  // namespace testing_support
