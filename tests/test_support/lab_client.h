#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/cdatamgr.h"
#include "app/thread/account_record.h"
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

// A free server list of the lab's OpenVPN nodes (by number), ranked in the
// given order, with the given connect-priority list (JSON text).
std::string LabServerList(const std::vector<int>& nodes, const std::string& connect_priority);
std::string LabNode(int n);

// What the main window does after start-up, against the running lab:
// activation and server list (|account| receives the device account), the
// tier templates (fetched on the I/O thread, stored on |ui_loop|'s thread)
// and the node probes. Null when a step fails.
std::unique_ptr<CDataMgr> LoadLabCatalogue(base::MessageLoop* ui_loop, AccountRecord* account);

}  // namespace testing_support
