#pragma once

#include <systemd/sd-bus.h>

namespace ui {

// The UI thread's session bus, served by the UI loop; null without one
// (asked again next time: a session bus may come later).
sd_bus* SessionBus();

// |bus| served by the UI loop from now on: what comes is dispatched, what is
// queued is sent, before the loop waits.
void ServeOnUiLoop(sd_bus* bus);

}  // namespace ui
