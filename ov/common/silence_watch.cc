#include "ov/common/silence_watch.h"

void SilenceWatch::Start(uint64_t now_ms) {
  heard_ms_ = now_ms;
  checked_ms_ = now_ms;
}

bool SilenceWatch::Silent(uint64_t now_ms) {
  // Twice the interval: a check this late means the checker did not run.
  if (now_ms - checked_ms_ > 2 * check_every_ms_) heard_ms_ = now_ms;
  checked_ms_ = now_ms;
  const uint64_t heard = heard_ms_.load();
  return now_ms > heard && now_ms - heard >= limit_ms_;
}
