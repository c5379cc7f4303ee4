#include "ov/common/traffic_watch.h"

#include <algorithm>

void TrafficWatch::Start(uint64_t now_ms, int64_t bytes_in) {
  bytes_in_ = bytes_in;
  quiet_since_ms_ = now_ms;
  checked_ms_ = now_ms;
}

void TrafficWatch::Recheck(uint64_t now_ms) {
  // Quiet for at least the probing time: a probe now, the verdict after
  // the rest of the limit at the latest.
  const uint64_t probe_from = now_ms > probe_after_ms_ ? now_ms - probe_after_ms_ : 0;
  quiet_since_ms_ = std::min(quiet_since_ms_, probe_from);
}

TrafficWatch::Verdict TrafficWatch::Check(uint64_t now_ms, int64_t bytes_in) {
  const bool late = now_ms - checked_ms_ > 2 * check_every_ms_;
  checked_ms_ = now_ms;
  if (bytes_in != bytes_in_) {
    bytes_in_ = bytes_in;
    quiet_since_ms_ = now_ms;
    return Verdict::kAlive;
  }
  if (late) {
    quiet_since_ms_ = now_ms;
    Recheck(now_ms);
  }
  const uint64_t quiet = now_ms - std::min(now_ms, quiet_since_ms_);
  if (quiet >= lost_after_ms_) return Verdict::kLost;
  if (quiet >= probe_after_ms_) return Verdict::kProbe;
  return Verdict::kAlive;
}
