#pragma once

#include <cstdint>

// Whether a tunnel that is up still hears from its far end, judged by its
// incoming byte count: a tunnel quiet for a while is probed (something sent
// through it that the far end answers), one that stays quiet though probed
// is taken for lost. A check that comes late (this process was stopped, the
// machine slept) does not judge the time it missed: it probes at once and
// gives the far end the rest of the limit to answer.
class TrafficWatch {
 public:
  enum class Verdict { kAlive, kProbe, kLost };

  TrafficWatch(uint64_t probe_after_ms, uint64_t lost_after_ms, uint64_t check_every_ms)
      : probe_after_ms_(probe_after_ms), lost_after_ms_(lost_after_ms), check_every_ms_(check_every_ms) {}

  void Start(uint64_t now_ms, int64_t bytes_in);
  // The periodic check with the count as it stands.
  Verdict Check(uint64_t now_ms, int64_t bytes_in);
  // Asked to check now (a wake-up, a new open link): the next check probes
  // unless something arrives first.
  void Recheck(uint64_t now_ms);

 private:
  const uint64_t probe_after_ms_;
  const uint64_t lost_after_ms_;
  const uint64_t check_every_ms_;
  int64_t bytes_in_ = 0;
  uint64_t quiet_since_ms_ = 0;
  uint64_t checked_ms_ = 0;
};
