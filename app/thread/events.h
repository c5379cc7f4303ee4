#pragma once

#include <map>
#include <string>

// Where an event goes: the statistics beacon (worker 1), the analytics
// upload (worker 2), or both with the same name and parameters.
enum class EventChannel { kStat, kAnalytics, kBoth };

using EventParams = std::map<std::string, std::string>;

// Queues the event; |vip| is the account's VIP state for the analytics copy.
void RaiseEvent(EventChannel channel, const std::string& name, const EventParams& params = {},
                bool vip = false);
