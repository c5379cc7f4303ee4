#include "app/thread/events.h"

#include "app/thread/bi_event_task.h"
#include "app/thread/stat_task.h"

void RaiseEvent(EventChannel channel, const std::string& name, const EventParams& params, bool vip) {
  if (channel != EventChannel::kAnalytics) {
    auto* beacon = new StatTask(name);
    for (const auto& [key, value] : params) beacon->AddParam(key, value);
    PostThreadTask(1, beacon);
  }
  if (channel != EventChannel::kStat) {
    auto* event = new HttpBiDataEventTask(vip, name);
    for (const auto& [key, value] : params) event->AddParam(key, value);
    PostThreadTask(2, event);
  }
}
