/*
 * Opens the user's D-Bus session bus once and ties it to the message loop of the thread that first
 * asks.
 */
#include "platform/ui/session_bus.h"

#include <poll.h>

#include "platform/base/message_loop.h"

namespace ui {

void ServeOnUiLoop(sd_bus* bus) {
  base::MessageLoop* loop = base::MessageLoop::current();
  auto serve = [bus] {
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    sd_bus_flush(bus);
  };
  loop->WatchFileDescriptor(sd_bus_get_fd(bus), POLLIN, [serve](int, short) { serve(); });
  // A blocking call can read other messages into sd-bus's own queue, where the descriptor no
  // longer signals them.
  loop->AddBeforeWaitHook(serve);
}

sd_bus* SessionBus() {
  static sd_bus* bus = nullptr;
  if (bus) return bus;
  sd_bus* b = nullptr;
  if (sd_bus_open_user(&b) < 0) return nullptr;
  ServeOnUiLoop(b);
  bus = b;
  return bus;
}

}  // namespace ui
