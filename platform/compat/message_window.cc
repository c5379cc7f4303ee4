/*
 * Turns window messages into closures on the loop. A closure holds the shared Core instead of the
 * window, and the destructor clears the pointer in it, so what is still queued then does nothing.
 * Timers map the window's ids to the loop's.
 */
#include "platform/compat/message_window.h"

#include "platform/base/message_loop.h"

namespace sys {

MessageWindow::MessageWindow(std::string name, base::MessageLoop* loop, Handler handler)
    : name_(std::move(name)), loop_(loop), handler_(std::move(handler)), core_(std::make_shared<Core>()) {
  core_->window = this;
}

MessageWindow::~MessageWindow() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // The timer closures capture this, so none may be left in the loop.
  for (const auto& [id, loop_timer] : timers_) loop_->StopTimer(loop_timer);
  std::lock_guard<std::mutex> lock(core_->lock);
  core_->window = nullptr;
}

void MessageWindow::PostMessage(unsigned message, uintptr_t wparam, intptr_t lparam) {
  GetPoster().Post(message, wparam, lparam);
}

void MessageWindow::Poster::Post(unsigned message, uintptr_t wparam, intptr_t lparam) const {
  PostWhileAlive([message, wparam, lparam](MessageWindow* window) { window->handler_(message, wparam, lparam); });
}

void MessageWindow::Poster::PostWhileAlive(std::function<void(MessageWindow*)> run) const {
  // The local copy lets the closure hold the Core itself; the Poster may be a temporary, as in
  // PostMessage.
  std::shared_ptr<Core> core = core_;
  loop_->PostTask(FROM_HERE, [core, run = std::move(run)] {
    MessageWindow* window;
    {
      std::lock_guard<std::mutex> lock(core->lock);
      window = core->window;
    }
    // Runs on the loop's thread, which alone destroys the window.
    if (!window) return;
    CHECK_ON_OWN_THREAD(window->thread_checker_);
    run(window);
  });
}

void MessageWindow::SetTimer(unsigned id, unsigned interval_ms) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // Without this, re-arming an id would lose the old loop timer's id and leave it firing.
  KillTimer(id);
  timers_[id] =
      loop_->StartTimer(std::chrono::milliseconds(interval_ms), [this, id] { handler_(kTimerMessage, id, 0); });
}

void MessageWindow::KillTimer(unsigned id) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  loop_->StopTimer(it->second);
  timers_.erase(it);
}

}  // namespace sys
