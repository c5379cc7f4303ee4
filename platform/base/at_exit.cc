/*
 * Keeps a stack of managers and runs the top one's callbacks, newest first, when it is destroyed
 * or on demand. Managers must be destroyed in reverse order of creation, since the destructor
 * works on the top one.
 */
#include "platform/base/at_exit.h"

namespace base {
namespace {
AtExitManager* g_top_manager = nullptr;
}

AtExitManager::AtExitManager() : previous_(g_top_manager) { g_top_manager = this; }

AtExitManager::~AtExitManager() {
  ProcessCallbacksNow();
  g_top_manager = previous_;
}

bool AtExitManager::RegisterCallback(std::function<void()> callback) {
  if (!g_top_manager) return false;
  std::lock_guard<std::mutex> lock(g_top_manager->mutex_);
  g_top_manager->callbacks_.push_back(std::move(callback));
  return true;
}

void AtExitManager::ProcessCallbacksNow() {
  if (!g_top_manager) return;
  for (;;) {
    std::function<void()> callback;
    {
      // Released before the callback runs, so a callback may register another, which then runs
      // next.
      std::lock_guard<std::mutex> lock(g_top_manager->mutex_);
      if (g_top_manager->callbacks_.empty()) return;
      callback = std::move(g_top_manager->callbacks_.back());
      g_top_manager->callbacks_.pop_back();
    }
    callback();
  }
}

}  // namespace base
