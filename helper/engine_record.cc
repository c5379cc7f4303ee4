/*
 * Keeps a file that lists the running engine processes, so that a later run can end those that
 * outlived this one. Add and Remove change the list in memory and rewrite the whole file through
 * Save. EndLeftovers reads the file back and then deletes it, so it has to run before the first
 * Add. Nothing here locks.
 */
#include "helper/engine_record.h"

#include <json/json.h>

#include <algorithm>

#include "ov/util/engine_programs.h"
#include "platform/base/logging.h"
#include "platform/sys/process.h"
#include "platform/sys/state_store.h"

namespace helper {

int EngineRecord::EndLeftovers() {
  const Json::Value record = sys::ReadStateFile(kStateFile);
  int ended = 0;
  for (const auto& engine : record["engines"]) {
    if (!engine["pid"].isInt() || !engine["start"].isDouble()) continue;
    const pid_t pid = engine["pid"].asInt();
    // A pid that came back for another process has another start time.
    if (pid <= 1 || sys::ProcessStartTime(pid) != engine["start"].asDouble()) continue;
    LOG(WARNING) << "helper: ending engine pid " << pid << " that an earlier run of the helper left";
    StopEngineProcess(pid);
    ++ended;
  }
  // The file goes only after the wait, so a run killed in between still leaves the record for the
  // next one.
  sys::WaitForStoppedProcesses();
  sys::RemoveStateFile(kStateFile);
  return ended;
}

void EngineRecord::Add(pid_t pid, uid_t owner) {
  // The start time is read now, so the process must still hold its pid when this is called.
  engines_.push_back({pid, sys::ProcessStartTime(pid), owner});
  Save();
}

void EngineRecord::Remove(pid_t pid) {
  engines_.erase(std::remove_if(engines_.begin(), engines_.end(), [pid](const Engine& e) { return e.pid == pid; }),
                 engines_.end());
  Save();
}

void EngineRecord::Save() const {
  if (engines_.empty()) {
    sys::RemoveStateFile(kStateFile);
    return;
  }
  Json::Value record;
  for (const auto& e : engines_) {
    Json::Value engine;
    engine["pid"] = e.pid;
    engine["start"] = e.start;
    engine["uid"] = e.owner;
    record["engines"].append(engine);
  }
  if (!sys::WriteStateFile(kStateFile, record)) LOG(WARNING) << "helper: the engine record cannot be written";
}

}  // namespace helper
