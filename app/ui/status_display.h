#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/thread/events.h"

// What the connected page shows, as plain values: the time since the
// connection came up and the speeds, and the one quality report of each
// connection. No window here: the main window feeds and shows them.

// "01:02:03"; the hours grow past two digits.
std::wstring FormatConnectedTime(uint64_t elapsed_ms);
// Bits per second of |bytes_per_second| in the largest unit it exceeds:
// "1024 bps", "1 Kbps", "3 Mbps", "1 Gbps".
std::wstring FormatSpeed(int bytes_per_second);
// A rate as shown: counter jumps beyond 2^30 bytes per second are no speed.
int64_t ShownRate(int64_t bytes_per_second);

// The connection-quality report, sent once a connection has run for more
// than two whole seconds, with the peaks seen until then.
class QualityReport {
 public:
  // What the report says of the traffic so far.
  struct Totals {
    int64_t download = 0;  // bytes received (OpenVPN: the engine's total)
    int64_t upload = 0;
    bool engine_totals = false;  // OpenVPN: the totals are scaled as rates
  };

  // A connection came up: the report is due again.
  void Arm();
  bool pending() const { return pending_; }
  // One status tick: the parameters of the report once it is due (then it
  // is no longer pending and the peaks start again), else nothing.
  std::optional<EventParams> OnTick(uint64_t elapsed_ms, int64_t rate_in, int64_t rate_out, const Totals& totals);

 private:
  static constexpr uint64_t kReportAfterSeconds = 2;
  bool pending_ = false;
  int64_t peak_in_ = 0, peak_out_ = 0;
};
