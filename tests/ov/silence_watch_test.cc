#include "ov/common/silence_watch.h"

#include <gtest/gtest.h>

namespace {

TEST(SilenceWatch, SilentAfterTheLimitUnlessTheCheckerItselfWasAway) {
  struct Step {
    const char* what;
    uint64_t heard_at;  // 0: nothing heard before this check
    uint64_t check_at;
    bool silent;
  } steps[] = {
      {"talking every second", 4000, 5000, false},
      {"quiet for 9 s", 0, 10000, false},
      {"quiet for 14 s", 0, 15000, false},
      {"quiet for the limit", 0, 19000, true},
      {"heard again", 19500, 24000, false},
      // This process was stopped for a minute: its own checks did not run,
      // so the engine's silence is not judged on them.
      {"the checker comes back late", 0, 84000, false},
      {"and judges from then on", 0, 89000, false},
      {"a fresh silence", 0, 99000, true},
  };
  SilenceWatch watch(15000, 5000);
  watch.Start(0);
  for (const auto& s : steps) {
    if (s.heard_at) watch.Heard(s.heard_at);
    EXPECT_EQ(watch.Silent(s.check_at), s.silent) << s.what;
  }
}

}  // namespace
