#pragma once

#include <atomic>
#include <cstdint>

// Whether an engine that reports every second has gone silent (a frozen
// process, a wedged channel) while its tunnel is up. A check that comes late
// (this process was itself stopped, the machine slept) starts the count
// again instead of judging: the silence was ours.
class SilenceWatch {
 public:
  SilenceWatch(uint64_t limit_ms, uint64_t check_every_ms) : limit_ms_(limit_ms), check_every_ms_(check_every_ms) {}

  // From now on the engine should talk.
  void Start(uint64_t now_ms);
  // It said something (any thread).
  void Heard(uint64_t now_ms) { heard_ms_ = now_ms; }
  // The periodic check: true once nothing was heard for the limit.
  bool Silent(uint64_t now_ms);

 private:
  const uint64_t limit_ms_;
  const uint64_t check_every_ms_;
  std::atomic<uint64_t> heard_ms_{0};
  uint64_t checked_ms_ = 0;
};
