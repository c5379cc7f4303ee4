/*
 * Turns an event into one task per chosen channel and posts each to that channel's worker.
 */
#include "app/thread/events.h"

#include <atomic>

#include "app/thread/bi_event_task.h"
#include "app/thread/stat_task.h"

namespace {
std::atomic<bool> g_event_vip{false};
}

void SetEventVip(bool vip) { g_event_vip = vip; }
bool EventVip() { return g_event_vip; }

void RaiseEvent(EventChannel channel, const std::string& name, const EventParams& params) {
  // Read once here, so a queued analytics event keeps this state even if the account changes
  // before it is sent.
  const bool vip = g_event_vip;
  // kBoth equals neither excluded value, so it passes both tests.
  if (channel != EventChannel::kAnalytics) {
    auto* beacon = new StatTask(name);
    for (const auto& [key, value] : params) beacon->AddParam(key, value);
    PostThreadTask(kWorkerBeacons, beacon);
  }
  if (channel != EventChannel::kStat) {
    auto* event = new HttpBiDataEventTask(vip, name);
    for (const auto& [key, value] : params) event->AddParam(key, value);
    PostThreadTask(kWorkerEvents, event);
  }
}
