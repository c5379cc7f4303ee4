#pragma once

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/sequenced_worker_pool.h"
#include "platform/base/thread.h"

// The named message-loop threads, addressed by identifier.
enum ThreadId {
  kUiThread = 0,    // "UiThread": the main thread and its UI loop
  kFileThread = 1,  // "FileThread", UI kind
  kIoThread = 2,    // "IoThread", I/O kind
  kDbThread = 3,    // "DBThread", UI kind
  kWiFiThread = 4,  // "WiFiThread", I/O kind
  kThreadCount = 5,
};

const char* ThreadName(int id);
base::MessageLoop::Type ThreadLoopType(int id);

// Optional per-thread hooks, run on the thread at start and at clean-up.
class ThreadDelegate {
 public:
  virtual ~ThreadDelegate() = default;
  virtual void Init() = 0;
  virtual void CleanUp() = 0;
};
void SetThreadDelegate(int id, ThreadDelegate* delegate);

// A named thread registered in the process-wide table under its identifier.
// The UI thread's object wraps the main thread's existing loop instead of
// starting a thread. Destruction unregisters, then stops the thread.
class ThreadImpl : public base::Thread {
 public:
  // The UI thread: registers |loop| (the main thread's) under identifier 0.
  ThreadImpl(int id, base::MessageLoop* loop);
  // A worker thread; Start launches it with its identifier's loop kind.
  explicit ThreadImpl(int id);
  ~ThreadImpl() override;

  bool Start();
  int id() const { return id_; }
  base::MessageLoop* loop() const { return loop_; }

 protected:
  void Init() override;
  void CleanUp() override;
  // Removes the thread from the table; destructors call it before stopping.
  void Unregister();

 private:
  void Register(base::MessageLoop* loop);

  const int id_;
  base::MessageLoop* loop_ = nullptr;
};

// The worker threads 1 to 4.
class SubThread : public ThreadImpl {
 public:
  explicit SubThread(int id) : ThreadImpl(id) {}
  ~SubThread() override;
};

// Posts without delay to the named thread; false, with the closure dropped,
// when no thread with that identifier is registered.
bool PostTaskToThread(int id, const base::Location& from, base::Closure task);
// True, with the identifier, on one of the five named threads.
bool GetCurrentThreadIdentifier(int* id);
// The shared "BrowserBlocking" pool of three threads, created on first use.
base::SequencedWorkerPool* GetBlockingPool();
