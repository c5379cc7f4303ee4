/*
 * Turns bursts of routing messages into few callbacks: a readable netlink socket starts a settle
 * timer, and when that fires the open link is computed afresh and compared with the last one. The
 * messages are only drained, not parsed. No lock guards the timer or the link, so all of it relies
 * on running on the loop's thread.
 */
#include "platform/sys/network_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/base/logging.h"
#include "platform/base/message_loop.h"

namespace sys {

namespace {

constexpr unsigned kGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

}  // namespace

NetworkWatch::NetworkWatch(base::MessageLoop* loop, Callback on_change)
    : loop_(loop), on_change_(std::move(on_change)), current_(CurrentOpenLink()) {
  fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = kGroups;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    LOG(WARNING) << "network: no routing socket (" << std::strerror(errno)
                 << "); changes of the network are not followed";
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return;
  }
  loop_->WatchFileDescriptor(fd_, POLLIN, [this](int, short) { OnReadable(); });
}

NetworkWatch::~NetworkWatch() {
  // The timer and the watch both call back into this object, so they are stopped before it goes;
  // the descriptor is unwatched before its number can be reused.
  if (settle_timer_ >= 0) loop_->StopTimer(settle_timer_);
  if (fd_ < 0) return;
  loop_->StopWatchingFileDescriptor(fd_);
  close(fd_);
}

void NetworkWatch::OnReadable() {
  // What the messages say is read back from the tables once they settle:
  // one change (a link going down) comes as many messages.
  char buffer[8192];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) continue;
    // ENOBUFS: messages were lost; the tables are read back all the same.
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // A running timer is not pushed back, so a steady stream of messages cannot postpone the report:
  // messages at 0, 50 and 140 ms lead to one Settle at about 150 ms.
  if (settle_timer_ < 0) {
    settle_timer_ = loop_->StartTimer(std::chrono::milliseconds(kSettleMs), [this] { Settle(); });
  }
}

void NetworkWatch::Settle() {
  loop_->StopTimer(settle_timer_);
  // Marks the timer as gone, so the next message starts a new one.
  settle_timer_ = -1;
  const OpenLink link = CurrentOpenLink();
  if (link == current_) return;
  current_ = link;
  LOG(INFO) << "network: " << (link.online ? "open link " + link.device + " via " + link.gateway : "offline");
  on_change_(link);
}

}  // namespace sys
