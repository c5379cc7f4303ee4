/*
 * Follows logind's sleep signal on the system bus and, while HoldSleep asks for it, keeps a delay
 * inhibitor so that the callback gets its turn before the machine sleeps. The message loop calls
 * Serve when the bus has data, and Serve dispatches to the two static handlers. They share the
 * state with HoldSleep: what is wanted, whether the machine sleeps, the request under way and the
 * descriptor held.
 */
#include "platform/sys/sleep_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "platform/base/logging.h"
#include "platform/base/message_loop.h"

namespace sys {

namespace {

constexpr char kLogin[] = "org.freedesktop.login1";
constexpr char kLoginPath[] = "/org/freedesktop/login1";
constexpr char kLoginManager[] = "org.freedesktop.login1.Manager";
constexpr char kWhy[] = "the VPN connection is noted before the machine sleeps";

}  // namespace

SleepWatch::SleepWatch(base::MessageLoop* loop, Callback on_sleep) : loop_(loop), on_sleep_(std::move(on_sleep)) {
  if (sd_bus_open_system(&bus_) < 0) {
    LOG(INFO) << "sleep: no system bus; sleep and wake-up are not followed";
    bus_ = nullptr;
    return;
  }
  if (sd_bus_match_signal(bus_, &signal_slot_, kLogin, kLoginPath, kLoginManager, "PrepareForSleep", OnPrepareForSleep,
                          this) < 0) {
    LOG(INFO) << "sleep: logind's signals cannot be followed";
  }
  loop_->WatchFileDescriptor(sd_bus_get_fd(bus_), POLLIN, [this](int, short) { Serve(); });
  Serve();
}

// The loop stops watching while the bus still has its descriptor. Dropping the slots cancels a
// pending request and the signal match, so neither handler can run with a destroyed object.
SleepWatch::~SleepWatch() {
  LetGo();
  if (!bus_) return;
  loop_->StopWatchingFileDescriptor(sd_bus_get_fd(bus_));
  sd_bus_slot_unref(call_slot_);
  sd_bus_slot_unref(signal_slot_);
  sd_bus_flush_close_unref(bus_);
}

void SleepWatch::Serve() {
  // Repeated until nothing is left: messages sd-bus has already read into its queue do not make
  // the descriptor readable again.
  while (sd_bus_process(bus_, nullptr) > 0) {
  }
  sd_bus_flush(bus_);
}

void SleepWatch::HoldSleep(bool hold) {
  if (hold == hold_) return;
  hold_ = hold;
  if (!hold) {
    // While the machine sleeps only the wish is noted; the wake-up signal then takes the
    // inhibitor.
    LetGo();
  } else if (!asleep_) {
    TakeInhibitor();
  }
}

void SleepWatch::TakeInhibitor() {
  // One inhibitor or one request at a time; |call_slot_| is set while an answer is awaited.
  if (!bus_ || inhibitor_ >= 0 || call_slot_) return;
  // Asked without waiting: a logind that does not answer must not stop the
  // window.
  if (sd_bus_call_method_async(bus_, &call_slot_, kLogin, kLoginPath, kLoginManager, "Inhibit", OnInhibited, this,
                               "ssss", "sleep", "CorvexVPN", kWhy, "delay") < 0) {
    LOG(INFO) << "sleep: no inhibitor could be asked for";
    return;
  }
  Serve();
}

int SleepWatch::OnInhibited(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto* watch = static_cast<SleepWatch*>(self);
  // Cleared on failure too, so that a later call can ask again.
  watch->call_slot_ = sd_bus_slot_unref(watch->call_slot_);
  int fd = -1;
  if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    LOG(INFO) << "sleep: no inhibitor: " << (error && error->message ? error->message : "no answer");
    return 0;
  }
  // The message owns the descriptor it carries.
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return 0;
  if (!watch->hold_ || watch->asleep_ || watch->inhibitor_ >= 0) {
    close(own);  // no longer wanted by the time it came
    return 0;
  }
  watch->inhibitor_ = own;
  LOG(INFO) << "sleep: the inhibitor is held";
  return 0;
}

void SleepWatch::LetGo() {
  if (inhibitor_ < 0) return;
  close(inhibitor_);
  inhibitor_ = -1;
  LOG(INFO) << "sleep: the inhibitor is let go";
}

int SleepWatch::OnPrepareForSleep(sd_bus_message* signal, void* self, sd_bus_error*) {
  auto* watch = static_cast<SleepWatch*>(self);
  int sleeping = 0;
  if (sd_bus_message_read(signal, "b", &sleeping) < 0) return 0;
  watch->asleep_ = sleeping != 0;
  LOG(INFO) << (sleeping ? "sleep: the machine goes to sleep" : "sleep: the machine woke up");
  // Before LetGo: closing the descriptor is what allows logind to go on with the sleep, so the
  // callback's work must be done by then.
  watch->on_sleep_(watch->asleep_);
  if (watch->asleep_) {
    watch->LetGo();
  } else if (watch->hold_) {
    watch->TakeInhibitor();
  }
  return 0;
}

}  // namespace sys
