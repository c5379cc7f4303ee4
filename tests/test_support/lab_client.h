#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/message_loop.h"

namespace testing_support {

// Runs |loop| until |done| holds or |timeout_ms| passes; whether it held.
template <typename Pred>
bool RunLoopUntil(base::MessageLoop* loop, Pred done, int timeout_ms) {
  bool result = false;
  const int poll = loop->StartTimer(std::chrono::milliseconds(20), [&] {
    if (done()) {
      result = true;
      loop->Quit();
    }
  });
  const int limit = loop->StartTimer(std::chrono::milliseconds(timeout_ms), [loop] { loop->Quit(); });
  loop->Run();
  loop->StopTimer(poll);
  loop->StopTimer(limit);
  return result || done();
}

// A free server list of the lab's nodes (by number; node 2 is IKEv2, V2Ray
// nodes carry their descriptor), ranked in the given order, with the given connect-priority
// list (JSON text).
// The node at |nodes[i]| lies in |countries[i]| ("DE" when not given).
std::string LabServerList(const std::vector<int>& nodes, const std::string& connect_priority,
                          const std::vector<std::string>& countries = {});
std::string LabNode(int n);
// The far end of the OpenVPN tunnel now up (x.y.z.1 of the tunnel device's
// address); empty when no tunnel device has an address.
std::string TunnelGateway();
// The plugin descriptor of V2Ray node |n| (6 SOCKS, 7 VMess with the HTTP
// header, 8 VMess over TLS, 9 nothing listening); empty for OpenVPN nodes.
std::string LabV2rayDescriptor(int n);

// Lets the task workers finish what they hold (reports on their way back to
// a controller), then stops them and runs what they posted to |ui_loop|.
// Stopped workers keep queued tasks, which a later start would run for a
// controller that no longer exists.
void StopTaskWorkersWhenIdle(base::MessageLoop* ui_loop);

}  // namespace testing_support
