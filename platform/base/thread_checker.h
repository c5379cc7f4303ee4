#pragma once

#include <atomic>
#include <thread>

// Objects that belong to one thread (the UI thread's controller, session,
// engines and windows) hold a ThreadChecker and say so at their entry points
// with CHECK_ON_OWN_THREAD. In builds with CORVEX_THREAD_CHECKS (every build
// but Release, so every test runs with them) a use from another thread logs
// where and aborts; otherwise the checker is empty and the check costs nothing.
namespace base {

class ThreadChecker {
 public:
#if CORVEX_THREAD_CHECKS
  // Bound to the thread that makes the object.
  ThreadChecker() : owner_(std::this_thread::get_id()) {}
  bool CalledOnOwnThread() const { return owner_.load() == std::this_thread::get_id(); }
  // The object moves to another thread: the next thread that checks owns it.
  void Detach() { owner_ = std::thread::id(); }
  bool CheckOrBind() const;

 private:
  mutable std::atomic<std::thread::id> owner_;
#else
  bool CalledOnOwnThread() const { return true; }
  void Detach() {}
#endif
};

// Logs |what| (a function name) with the owning and the calling thread, then
// aborts.
[[noreturn]] void ThreadCheckFailed(const char* what, const char* file, int line);

}  // namespace base

#if CORVEX_THREAD_CHECKS
#define CHECK_ON_OWN_THREAD(checker) \
  ((checker).CheckOrBind() ? (void)0 : ::base::ThreadCheckFailed(__func__, __FILE__, __LINE__))
#else
#define CHECK_ON_OWN_THREAD(checker) ((void)0)
#endif
