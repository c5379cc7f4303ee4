/*
 * Owns the UI loop, the worker threads and the account service, and takes them down in a fixed
 * order. The object is reachable through Get from its construction until its destructor begins.
 * CreateThreads makes the loop before the thread that wraps it, and the clean-up runs before
 * destruction.
 */
#include "app/main_process.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/logging.h"

namespace {
MainProcess* g_main_process = nullptr;
}

MainProcess::MainProcess() { g_main_process = this; }

MainProcess::~MainProcess() {
  g_main_process = nullptr;
  login_service_.reset();
  for (int i = 3; i >= 0; --i) threads_[i].reset();
  ui_thread_.reset();
  ui_loop_.reset();
}

MainProcess* MainProcess::Get() { return g_main_process; }

LoginService* MainProcess::login_service() {
  if (!login_service_) {
    login_service_ = std::make_unique<LoginService>();
    login_service_->Start();
  }
  return login_service_.get();
}

void MainProcess::CreateThreads() {
  ui_loop_ = std::make_unique<base::MessageLoop>(base::MessageLoop::Type::kUI);
  ui_thread_ = std::make_unique<ThreadImpl>(kUiThread, ui_loop_.get());
  for (int id = kFileThread; id <= kWiFiThread; ++id) {
    // Ids start at 1 and slots at 0: thread 1 lives in threads_[0].
    threads_[id - 1] = std::make_unique<SubThread>(id);
    threads_[id - 1]->Start();
  }
}

void MainProcess::ShutdownThreadAndCleanUp(std::chrono::milliseconds watchdog) {
  std::mutex mutex;
  std::condition_variable event;
  bool signalled = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a signal given before this wait begins, and spurious wake-ups.
    if (!event.wait_for(lock, watchdog, [&] { return signalled; })) {
      LOG(ERROR) << "Thread clean-up did not finish in " << watchdog.count() << " ms; ending the process";
      // Skips destructors and exit handlers, which could block on the same stuck thread.
      _exit(0);
    }
  });
  PostTaskToThread(kIoThread, base::Location{"MainProcess::ShutdownThreadAndCleanUp", __FILE__, __LINE__}, [] {});
  GetBlockingPool()->Shutdown();
  {
    std::lock_guard<std::mutex> lock(mutex);
    signalled = true;
  }
  event.notify_all();
  guard.join();
}
