#pragma once

#include <string>

#include "platform/sys/resolver.h"

// systemd-resolved, asked over the system bus (org.freedesktop.resolve1):
// where it manages the machine's DNS, programs ask it directly and never
// read the resolver file, so a tunnel's name servers go on the tunnel's
// link. Each call opens its own short connection and waits a bounded time:
// a resolved that does not answer fails the call, never hangs it. Any
// thread.
namespace sys::resolved {

// Whether resolved answers on the system bus.
bool Running();
// The tunnel's name servers and search domains on link |ifindex|, with the
// routing domain "~." and the link as the default route: every name is
// asked of these servers alone. False (and |error|) when resolved refused.
bool SetLink(int ifindex, const TunnelDns& dns, std::string* error);
// The link's settings back to what its own manager gave it.
bool RevertLink(int ifindex, std::string* error);

}  // namespace sys::resolved
