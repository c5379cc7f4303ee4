/*
 * Binds a detached checker to the first thread that checks it, and on a mismatch logs the
 * offending thread's name and aborts.
 */
#include "platform/base/thread_checker.h"

#include <pthread.h>

#include <cstdlib>
#include <string>

#include "platform/base/logging.h"

namespace base {

#if CORVEX_THREAD_CHECKS
bool ThreadChecker::CheckOrBind() const {
  std::thread::id unbound;
  // A detached checker binds to the first thread that checks it.
  if (owner_.compare_exchange_strong(unbound, std::this_thread::get_id())) return true;
  // The exchange also fails when this thread is already the owner, which is fine.
  return owner_.load() == std::this_thread::get_id();
}
#endif

void ThreadCheckFailed(const char* what, const char* file, int line) {
  char name[16] = "?";
  pthread_getname_np(pthread_self(), name, sizeof name);
  logging::WriteLogLine(logging::LOG_ERROR, file, line,
                        std::string(what) + ": used on thread \"" + name + "\", not on the thread it belongs to");
  std::abort();
}

}  // namespace base
