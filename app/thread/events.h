#pragma once

#include <map>
#include <string>

// Where an event goes: the statistics beacon (kWorkerBeacons), the analytics
// upload (kWorkerEvents), or both with the same name and parameters.
enum class EventChannel { kStat, kAnalytics, kBoth };

using EventParams = std::map<std::string, std::string>;

// The account's VIP state as the analytics copies report it; the account
// service updates it on the UI thread whenever the account changes.
void SetEventVip(bool vip);
bool EventVip();

// Queues the event with the current VIP state.
void RaiseEvent(EventChannel channel, const std::string& name, const EventParams& params = {});
