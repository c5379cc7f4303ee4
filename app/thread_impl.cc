/*
 * Maps thread identifiers to their objects, message loops and delegates in one locked table. Start
 * launches a thread and then registers its loop; PostTaskToThread and GetCurrentThreadIdentifier
 * work from the registered loops, and destruction takes the entry out before stopping the thread.
 * Init and CleanUp look up the delegate when they run, so it must be set before Start for its Init
 * to be called. The blocking pool is separate and made on first use.
 */
#include "app/thread_impl.h"

#include <mutex>

namespace {

// The process-wide table. The lock is taken around registration, removal and
// every post: a thread being torn down unregisters under the same lock, so a
// post never reaches a loop that is going away.
struct ThreadTable {
  std::mutex lock;
  ThreadImpl* threads[kThreadCount] = {};
  base::MessageLoop* loops[kThreadCount] = {};
  ThreadDelegate* delegates[kThreadCount] = {};
  std::once_flag pool_once;
  base::SequencedWorkerPool* pool = nullptr;
};

ThreadTable& Table() {
  static ThreadTable* table = new ThreadTable;  // lives until process exit
  return *table;
}

// Indexed by ThreadId, so the order must follow that enumeration.
const char* const kNames[kThreadCount] = {"UiThread", "FileThread", "IoThread", "DBThread", "WiFiThread"};

}  // namespace

const char* ThreadName(int id) { return id >= 0 && id < kThreadCount ? kNames[id] : ""; }

base::MessageLoop::Type ThreadLoopType(int id) {
  return id == kIoThread || id == kWiFiThread ? base::MessageLoop::Type::kIO : base::MessageLoop::Type::kUI;
}

void SetThreadDelegate(int id, ThreadDelegate* delegate) {
  std::lock_guard<std::mutex> lock(Table().lock);
  Table().delegates[id] = delegate;
}

ThreadImpl::ThreadImpl(int id, base::MessageLoop* loop) : base::Thread(ThreadName(id)), id_(id) { Register(loop); }

ThreadImpl::ThreadImpl(int id) : base::Thread(ThreadName(id)), id_(id) {}

ThreadImpl::~ThreadImpl() {
  Unregister();
  // The thread has to end while this object still exists, since it calls the virtual Init and
  // CleanUp.
  Stop();
}

SubThread::~SubThread() {
  // The base destructor makes both calls again; by then the table entry is no longer this
  // object's, and Unregister leaves it alone.
  Unregister();
  Stop();
}

bool ThreadImpl::Start() {
  if (!StartWithType(ThreadLoopType(id_))) return false;
  // The loop comes from the started thread, so registration has to follow the start; until then,
  // posts to this identifier return false.
  Register(message_loop());
  return true;
}

// id_ indexes the table unchecked and must be 0 to 4. A second object with the same identifier
// replaces the first one's entry.
void ThreadImpl::Register(base::MessageLoop* loop) {
  std::lock_guard<std::mutex> lock(Table().lock);
  loop_ = loop;
  Table().threads[id_] = this;
  Table().loops[id_] = loop;
}

void ThreadImpl::Unregister() {
  std::lock_guard<std::mutex> lock(Table().lock);
  // An older object must not clear the entry of a newer one that took over its identifier.
  if (Table().threads[id_] == this) {
    Table().threads[id_] = nullptr;
    Table().loops[id_] = nullptr;
  }
}

void ThreadImpl::Init() {
  ThreadDelegate* delegate;
  {
    std::lock_guard<std::mutex> lock(Table().lock);
    delegate = Table().delegates[id_];
  }
  // Called after the lock is released: the mutex is not recursive, so a hook that posts a task
  // would otherwise deadlock.
  if (delegate) delegate->Init();
}

void ThreadImpl::CleanUp() {
  ThreadDelegate* delegate;
  {
    std::lock_guard<std::mutex> lock(Table().lock);
    delegate = Table().delegates[id_];
  }
  if (delegate) delegate->CleanUp();
}

bool PostTaskToThread(int id, const base::Location& from, base::Closure task) {
  if (id < 0 || id >= kThreadCount) return false;
  std::lock_guard<std::mutex> lock(Table().lock);
  base::MessageLoop* loop = Table().loops[id];
  if (!loop) return false;
  loop->PostTask(from, std::move(task));
  return true;
}

// Compares loops, not threads: a thread without a loop, or with an unregistered one, gets false,
// and *id is left as it was.
bool GetCurrentThreadIdentifier(int* id) {
  base::MessageLoop* current = base::MessageLoop::current();
  if (!current) return false;
  std::lock_guard<std::mutex> lock(Table().lock);
  for (int i = 0; i < kThreadCount; ++i) {
    if (Table().loops[i] == current) {
      *id = i;
      return true;
    }
  }
  return false;
}

base::SequencedWorkerPool* GetBlockingPool() {
  ThreadTable& t = Table();
  std::call_once(t.pool_once, [&t] { t.pool = new base::SequencedWorkerPool(3, "BrowserBlocking"); });
  return t.pool;
}
