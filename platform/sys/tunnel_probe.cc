/*
 * Sends a fixed 17-byte DNS question as a single datagram and reports only whether the kernel took
 * it. The address text selects IPv4 or IPv6, a socket is opened for this one send, and it is
 * closed without reading a reply.
 */
#include "platform/sys/tunnel_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace sys {

namespace {

constexpr uint16_t kDnsPort = 53;
// Id 0x4356, recursion desired, one question: ". IN NS".
constexpr unsigned char kRootNsQuery[] = {0x43, 0x56, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01};

}  // namespace

bool SendTunnelProbe(const std::string& address) {
  sockaddr_storage to{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
  // Both views share the storage of |to|; the family is set only once the text parsed, and
  // |length| must match it for sendto.
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(kDnsPort);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(kDnsPort);
    length = sizeof *v6;
  } else {
    return false;
  }
  // Non-blocking, so a full send buffer gives false instead of holding up the caller.
  const int fd = socket(to.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool sent = sendto(fd, kRootNsQuery, sizeof kRootNsQuery, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                           length) == static_cast<ssize_t>(sizeof kRootNsQuery);
  close(fd);
  return sent;
}

}  // namespace sys
