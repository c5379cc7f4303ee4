#pragma once

#include <sys/types.h>

namespace sys {

// True when the far end of the accepted loopback TCP connection |fd| is a
// socket that process |pid| holds open (found through /proc/net/tcp and the
// process's descriptors).
bool PeerSocketHeldBy(int fd, pid_t pid);

}  // namespace sys
