#pragma once

#include <sys/types.h>

#include <vector>

namespace helper {

// The engines the helper runs, each by pid and start time, in its state
// folder ("helper-engines.json"): an engine is only ever ended as a stray
// when this record says the helper (this run, or a killed earlier one)
// started it, so another user's or a root client's engine never is.
class EngineRecord {
 public:
  static constexpr char kStateFile[] = "helper-engines.json";

  // What an earlier run left: ends every recorded engine that still runs
  // (the same pid with the same start time), then starts a new record.
  static int EndLeftovers();

  // Adds / removes one started engine.
  void Add(pid_t pid, uid_t owner);
  void Remove(pid_t pid);

 private:
  struct Engine {
    pid_t pid;
    double start;
    uid_t owner;
  };
  void Save() const;

  std::vector<Engine> engines_;
};

}  // namespace helper
