#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Runs |argv| (with this process's environment) while the UI loop keeps
// running, as it does when a user types or another program asks the
// client for the clipboard; the exit status, or -1 when it did not end in
// 10 s (it is then killed).
int RunPumping(const std::vector<std::string>& argv);

}  // namespace testing_support
