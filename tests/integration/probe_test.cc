// Node probes across a real network namespace.
#include <gtest/gtest.h>

#include "app/thread/ping_task.h"
#include "tests/test_support/silent_host.h"

namespace {

TEST(TcpProbeNamespace, SilentNodeTimesOut) {
  testing_support::SilentHost silent;
  ASSERT_TRUE(silent.ok()) << "needs root and iproute2";
  ProbeOptions options;
  options.timeout = std::chrono::milliseconds(1500);
  auto results = ProbeTcpDelays({silent.address(), "10.251.0.1"}, options);
  EXPECT_EQ(results[0], kProbeTimeout);
  EXPECT_EQ(results[1], kProbeError);  // our own end of the link: port 80 refused
}

}  // namespace
