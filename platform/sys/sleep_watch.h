#pragma once

#include <functional>

#include <systemd/sd-bus.h>

namespace base {
class MessageLoop;
}

namespace sys {

// logind's word on sleep over the system bus, served by the calling
// thread's loop: while held, a delay inhibitor (so the client notes its
// tunnel before the machine sleeps), and the news of going to sleep (the
// inhibitor is let go after |on_sleep| ran) and of waking (taken again while
// still held). Without a system bus or logind it does nothing.
class SleepWatch {
 public:
  // |sleeping| true before the machine sleeps, false once it woke.
  using Callback = std::function<void(bool sleeping)>;

  SleepWatch(base::MessageLoop* loop, Callback on_sleep);
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  void HoldSleep(bool hold);

 private:
  static int OnPrepareForSleep(sd_bus_message* signal, void* self, sd_bus_error* error);
  static int OnInhibited(sd_bus_message* reply, void* self, sd_bus_error* error);
  void TakeInhibitor();
  void LetGo();
  void Serve();

  base::MessageLoop* loop_;
  Callback on_sleep_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* signal_slot_ = nullptr;
  sd_bus_slot* call_slot_ = nullptr;  // an Inhibit call on its way
  int inhibitor_ = -1;
  bool hold_ = false;
  bool asleep_ = false;
};

}  // namespace sys
