/*
 * Counts the IP packets seen on one network link from a background thread. The constructor binds a
 * packet socket to the link and starts the thread, which hands each frame to Count until the
 * destructor stops it. The counters and the stop flag are atomic because the test reads or sets
 * them while the thread runs.
 */
#include "tests/test_support/link_capture.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr uint16_t kDnsPort = 53;
constexpr uint16_t kDhcpServer = 67, kDhcpClient = 68;
constexpr uint8_t kIcmpv6 = 58;
constexpr uint8_t kRouterSolicitation = 133, kRedirect = 137;  // 133..137: neighbour discovery

// Reads two bytes in network order: 0x00 0x35 gives 53. It also serves for the EtherType.
uint16_t Port(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

LinkCapture::LinkCapture(const std::string& link) {
  const unsigned index = if_nametoindex(link.c_str());
  // An unknown link leaves fd_ at -1, so started() is false and no thread runs.
  if (index == 0) return;
  fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ALL);
  at.sll_ifindex = static_cast<int>(index);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) thread_ = std::thread(&LinkCapture::Run, this);
}

LinkCapture::~LinkCapture() {
  stop_ = true;
  // Join before closing, or the thread could still be polling the descriptor.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

std::string LinkCapture::Summary() const {
  return std::to_string(ipv4_) + " IPv4, " + std::to_string(ipv6_) + " IPv6, " + std::to_string(dns_) + " DNS";
}

void LinkCapture::Run() {
  unsigned char frame[65536];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 100 ms timeout lets a quiet link notice stop_ soon.
    if (poll(&p, 1, 100) != 1) continue;
    const ssize_t n = recv(fd_, frame, sizeof frame, 0);
    if (n > 0) Count(frame, static_cast<size_t>(n));
  }
}

void LinkCapture::Count(const unsigned char* frame, size_t size) {
  if (size < kEthernetHeader) return;
  const uint16_t type = Port(frame + 12);
  const unsigned char* ip = frame + kEthernetHeader;
  const size_t length = size - kEthernetHeader;
  uint8_t protocol = 0;
  const unsigned char* transport = nullptr;
  if (type == ETH_P_IP && length >= 20) {
    // The low four bits give the header length in 32-bit words: 0x45 means 5 * 4 = 20 bytes.
    const size_t header = static_cast<size_t>(ip[0] & 0x0f) * 4;
    protocol = ip[9];
    // Both ports take four bytes; a shorter packet still counts as IPv4 but is not checked for
    // DNS.
    if (length >= header + 4) transport = ip + header;
    if (protocol == IPPROTO_UDP && transport) {
      const uint16_t from = Port(transport), to = Port(transport + 2);
      if ((from == kDhcpClient && to == kDhcpServer) || (from == kDhcpServer && to == kDhcpClient)) return;
    }
    ++ipv4_;
  } else if (type == ETH_P_IPV6 && length >= 40) {
    protocol = ip[6];
    if (length >= 44) transport = ip + 40;
    // For ICMPv6 the first transport byte is the message type, not part of a port.
    if (protocol == kIcmpv6 && transport && transport[0] >= kRouterSolicitation && transport[0] <= kRedirect) return;
    ++ipv6_;
  } else {
    return;  // ARP and the like
  }
  if (transport && (protocol == IPPROTO_UDP || protocol == IPPROTO_TCP) &&
      (Port(transport) == kDnsPort || Port(transport + 2) == kDnsPort)) {
    ++dns_;
  }
}

}  // namespace testing_support
