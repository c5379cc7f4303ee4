/*
 * Maps an event and the caller's facts to the next step of a reconnect series, keeping no state:
 * the caller counts the rounds, runs the timers and reports back with the next event.
 */
#include "app/reconnect_policy.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr unsigned kDelaysS[] = {0, 1, 2, 4, 8, 16, 30};
constexpr unsigned kOfflineWaitMs = 30000;

}  // namespace

unsigned ReconnectDelayMs(int rounds_over) {
  const int last = static_cast<int>(std::size(kDelaysS)) - 1;
  // Three rounds over give 4000 ms; nine are clamped to the last entry, 30000 ms.
  return kDelaysS[std::clamp(rounds_over, 0, last)] * 1000;
}

ReconnectStep NextReconnectStep(ReconnectEvent event, const ReconnectFacts& f) {
  using A = ReconnectAction;
  const ReconnectStep wait_for_network{A::kWaitForNetwork, kOfflineWaitMs};
  if (event == ReconnectEvent::kTunnelLost) {
    if (!f.auto_reconnect) return {A::kFailureNotice};
    return f.online ? ReconnectStep{A::kStartRound} : wait_for_network;
  }
  // A loss, handled above, is the one event that can begin a series. Outside a series a late timer
  // or network change does nothing.
  if (!f.reconnecting) return {};
  switch (event) {
    case ReconnectEvent::kRoundOver:
      if (!f.online) return wait_for_network;
      return {A::kWait, ReconnectDelayMs(f.rounds_over)};
    case ReconnectEvent::kDelayOver:
      return {A::kStartRound};
    case ReconnectEvent::kOffline:
      // An attempt now only spends the round: nothing can answer it.
      return wait_for_network;
    case ReconnectEvent::kOnline:
      // A round on its way goes on; a wait ends at once.
      return {f.round_running ? A::kNothing : A::kStartRound};
    case ReconnectEvent::kUserCancel:
      return {A::kStop};
    case ReconnectEvent::kTunnelLost:
      break;
  }
  return {};
}
