#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sys/net_adapters.h"

// |delta| bytes over |elapsed_ms| as bytes per second (|delta| itself when
// no time passed).
uint32_t PerSecond(uint32_t delta, uint64_t elapsed_ms);

// Bytes per second of the busiest physical interface, sampled once a
// second while a tunnel is up. The interface is chosen once, at start-up:
// interfaces that appear later (a tunnel's own) are never sampled.
class TrafficSampler {
 public:
  using TableReader = std::function<bool(std::vector<sys::NetAdapter>*)>;
  using Clock = std::function<uint64_t()>;  // milliseconds, monotonic

  struct AdapterRecord {
    int row = -1;  // index into the interface table, -1 when not found
    std::string description;
    std::string row_description;
    uint32_t bytes_in = 0, bytes_out = 0;  // at start-up
    std::string ipv4, mask, gateway;
  };

  // |read_table| reads the interface table (the system's by default);
  // |clock| times the samples (the system's tick count by default).
  explicit TrafficSampler(TableReader read_table = nullptr, Clock clock = nullptr);

  void SetUpTrafficSampler();
  void SampleTraffic();
  void ResetTrafficSample();

  // Per second over the time between the last two samples: a sample taken
  // late (the client was stopped, the machine slept) is an average, not a
  // burst.
  uint32_t delta_in() const { return delta_in_; }
  uint32_t delta_out() const { return delta_out_; }
  // The interface's octet counters at the last sample.
  uint64_t in_now() const { return in_now_; }
  uint64_t out_now() const { return out_now_; }
  int selected() const { return selected_; }
  const std::vector<AdapterRecord>& adapters() const { return adapters_; }

 private:
  TableReader read_table_;
  Clock clock_;
  std::vector<AdapterRecord> adapters_;
  std::vector<sys::NetAdapter> table_;
  int selected_ = 0;
  uint64_t in_now_ = 0, out_now_ = 0;
  uint64_t in_before_ = 0, out_before_ = 0;
  uint64_t sampled_at_ms_ = 0;  // the time of in_before_/out_before_
  uint32_t delta_in_ = 0, delta_out_ = 0;
};
