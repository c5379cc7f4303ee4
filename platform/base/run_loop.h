#pragma once

#include "platform/base/callback.h"
#include "platform/base/message_loop.h"

namespace base {

// Runs the calling thread's loop until Quit (or the closure from
// QuitClosure) is called.
class RunLoop {
 public:
  RunLoop() : loop_(MessageLoop::current()) {}
  void Run() { loop_->Run(); }
  void Quit() { loop_->Quit(); }
  Closure QuitClosure() {
    return [loop = loop_] { loop->Quit(); };
  }

 private:
  MessageLoop* loop_;
};

}  // namespace base
