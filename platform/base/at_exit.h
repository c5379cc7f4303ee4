#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace base {

// Runs registered callbacks, last registered first, when the manager goes
// out of scope. One manager lives for the whole of main().
class AtExitManager {
 public:
  AtExitManager();
  ~AtExitManager();
  AtExitManager(const AtExitManager&) = delete;
  AtExitManager& operator=(const AtExitManager&) = delete;

  // False when no manager exists (the callback is then never run).
  static bool RegisterCallback(std::function<void()> callback);
  static void ProcessCallbacksNow();

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> callbacks_;
  AtExitManager* previous_;
};

}  // namespace base
