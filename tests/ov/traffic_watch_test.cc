#include "ov/common/traffic_watch.h"

#include <gtest/gtest.h>

namespace {

using Verdict = TrafficWatch::Verdict;

// Checks every 2 s; probed after 4 s of quiet, lost after 12 s.
TEST(TrafficWatch, AQuietTunnelIsProbedThenTakenForLostUnlessTheCheckerWasAway) {
  struct Step {
    const char* what;
    uint64_t at;
    int64_t bytes_in;
    Verdict verdict;
    bool recheck_before = false;
  } steps[] = {
      {"traffic arrives", 2000, 100, Verdict::kAlive},
      {"quiet for 2 s", 4000, 100, Verdict::kAlive},
      {"quiet for 4 s: probed", 6000, 100, Verdict::kProbe},
      {"still quiet: probed again", 8000, 100, Verdict::kProbe},
      {"the probe's answer", 10000, 160, Verdict::kAlive},
      {"quiet 2 s", 12000, 160, Verdict::kAlive},
      {"quiet 4 s", 14000, 160, Verdict::kProbe},
      {"quiet 6 s", 16000, 160, Verdict::kProbe},
      {"quiet 8 s", 18000, 160, Verdict::kProbe},
      {"quiet 10 s", 20000, 160, Verdict::kProbe},
      {"quiet 12 s: lost", 22000, 160, Verdict::kLost},
      {"traffic again", 24000, 200, Verdict::kAlive},
      // The machine slept for an hour: the watch missed its checks, so the
      // quiet is not judged on them; a probe at once, a verdict later.
      {"the first check after the sleep", 3624000, 200, Verdict::kProbe},
      {"2 s after", 3626000, 200, Verdict::kProbe},
      {"4 s after", 3628000, 200, Verdict::kProbe},
      {"6 s after", 3630000, 200, Verdict::kProbe},
      {"no answer for the rest of the limit", 3632000, 200, Verdict::kLost},
      {"back", 3634000, 300, Verdict::kAlive},
      {"asked to check: probed at once", 3636000, 300, Verdict::kProbe, true},
      {"answered", 3638000, 340, Verdict::kAlive},
  };
  TrafficWatch watch(4000, 12000, 2000);
  watch.Start(0, 0);
  for (const auto& s : steps) {
    if (s.recheck_before) watch.Recheck(s.at - 1000);
    EXPECT_EQ(watch.Check(s.at, s.bytes_in), s.verdict) << s.what;
  }
}

}  // namespace
