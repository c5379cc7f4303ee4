#pragma once

// The window message numbers the client keeps from its Windows shape: each
// window's own messages are numbered from kWmUser as the windows of that
// program were, so the numbers read in logs and in the handlers stay the
// same; on Linux they only travel inside the process (MessageWindow).
namespace sys {

inline constexpr unsigned kWmTimer = 0x0113;  // a window timer fired; wparam = the timer's id
inline constexpr unsigned kWmUser = 0x0400;   // the first number a window may give its own messages

}  // namespace sys
