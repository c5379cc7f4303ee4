#pragma once

#include <functional>

#include "platform/sys/open_link.h"

namespace base {
class MessageLoop;
}

namespace sys {

// Listens to the kernel's routing messages (links, addresses, routes) on
// the calling thread's loop and reports the open link each time it changes,
// a moment after a burst of messages settles. Without a routing socket it
// reports nothing (the tunnel's own checks still judge it).
class NetworkWatch {
 public:
  using Callback = std::function<void(const OpenLink& link)>;
  static constexpr int kSettleMs = 150;

  NetworkWatch(base::MessageLoop* loop, Callback on_change);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // The link as last seen (read once at construction).
  const OpenLink& current() const { return current_; }

 private:
  void OnReadable();
  void Settle();

  base::MessageLoop* loop_;
  Callback on_change_;
  OpenLink current_;
  int fd_ = -1;
  int settle_timer_ = -1;
};

}  // namespace sys
