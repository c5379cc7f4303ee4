/*
 * A process-wide gate made of one flag under a mutex: waiters sleep on the condition variable
 * while the flag is set and all resume once it is cleared.
 */
#include "platform/sys/network_hold.h"

#include <condition_variable>
#include <mutex>

namespace sys {
namespace {

std::mutex g_mutex;
std::condition_variable g_released;
bool g_held = false;

}  // namespace

void HoldNetwork() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_held = true;
}

void ReleaseNetwork() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_held = false;
  }
  g_released.notify_all();
}

void WaitForNetwork() {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_released.wait(lock, [] { return !g_held; });
}

}  // namespace sys
