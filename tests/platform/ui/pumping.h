#pragma once

#include <string>
#include <vector>

#include "platform/base/message_loop.h"
#include "tests/test_support/lab_client.h"

namespace testing_support {

// Runs the UI loop until |done| holds (at most |timeout_ms|); whether it did.
template <typename Pred>
bool RunUntil(Pred done, int timeout_ms = 5000) {
  return RunLoopUntil(base::MessageLoop::current(), done, timeout_ms);
}

// Runs |argv| (with this process's environment) while the UI loop keeps
// running, as it does when a user types or another program asks the
// client for the clipboard; the exit status, or -1 when it did not end in
// 10 s (it is then killed).
int RunPumping(const std::vector<std::string>& argv);

// xdotool with |args| while the loop runs (a typed key must be read while
// the key map xdotool set up for it is still in place); a failure is a test
// failure.
void Xdotool(const std::vector<std::string>& args);

}  // namespace testing_support
