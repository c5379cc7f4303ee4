#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/thread_checker.h"
#include "platform/compat/message_ids.h"

namespace base {
class MessageLoop;
}

namespace sys {

// A hidden message-only window: messages posted from any thread and window
// timers, handled on the thread of the loop it is bound to (the UI loop).
// A message posted after the window was destroyed is dropped.
class MessageWindow {
  struct Core;

 public:
  // Returns true when it handled the message.
  using Handler = std::function<bool(unsigned message, uintptr_t wparam, intptr_t lparam)>;
  static constexpr unsigned kTimerMessage = kWmTimer;

  MessageWindow(std::string name, base::MessageLoop* loop, Handler handler);
  ~MessageWindow();  // on the loop's thread
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Posts to the window from any thread; a copy stays usable after the window
  // (and whoever owned it) is gone: its messages are then dropped.
  class Poster {
   public:
    void Post(unsigned message, uintptr_t wparam = 0, intptr_t lparam = 0) const;
    // A message that carries an owned payload: on the loop's thread, while
    // the window lives, |deliver| gets the message and the payload; once the
    // window is gone the payload is destroyed unread.
    template <typename T>
    void PostOwned(unsigned message, std::unique_ptr<T> payload,
                   std::function<void(unsigned, std::unique_ptr<T>)> deliver) const {
      // A closure must be copyable; the holder keeps the payload's one owner.
      auto holder = std::make_shared<std::unique_ptr<T>>(std::move(payload));
      PostWhileAlive(
          [message, holder, deliver = std::move(deliver)](MessageWindow*) { deliver(message, std::move(*holder)); });
    }

   private:
    void PostWhileAlive(std::function<void(MessageWindow*)> run) const;

    friend class MessageWindow;
    Poster(base::MessageLoop* loop, std::shared_ptr<Core> core) : loop_(loop), core_(std::move(core)) {}
    base::MessageLoop* loop_;
    std::shared_ptr<Core> core_;
  };

  // Any thread.
  void PostMessage(unsigned message, uintptr_t wparam = 0, intptr_t lparam = 0);
  Poster GetPoster() const { return Poster(loop_, core_); }
  // The loop's thread: (re)arms timer |id| to fire every |interval_ms|.
  void SetTimer(unsigned id, unsigned interval_ms);
  void KillTimer(unsigned id);
  bool HasTimer(unsigned id) const { return timers_.count(id) != 0; }
  const std::string& name() const { return name_; }

 private:
  base::ThreadChecker thread_checker_;  // the loop's thread
  // Shared with posted closures so they can tell whether the window is alive.
  struct Core {
    std::mutex lock;
    MessageWindow* window = nullptr;
  };

  const std::string name_;
  base::MessageLoop* loop_;
  Handler handler_;
  std::shared_ptr<Core> core_;
  std::map<unsigned, int> timers_;  // window timer id -> loop timer id
};

}  // namespace sys
