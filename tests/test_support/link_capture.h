#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace testing_support {

// Every frame on one link of this namespace, both ways, counted by kind
// while it lives: what a leak test holds against the open link. ARP, IPv6
// neighbour discovery and router solicitation, and DHCP are a link's own
// and not counted.
class LinkCapture {
 public:
  explicit LinkCapture(const std::string& link);
  ~LinkCapture();
  LinkCapture(const LinkCapture&) = delete;
  LinkCapture& operator=(const LinkCapture&) = delete;

  bool started() const { return fd_ >= 0; }
  int ipv4() const { return ipv4_; }
  int ipv6() const { return ipv6_; }
  int dns() const { return dns_; }  // also counted in ipv4 or ipv6
  // "N IPv4, N IPv6, N DNS".
  std::string Summary() const;

 private:
  void Run();
  void Count(const unsigned char* frame, size_t size);

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> ipv4_{0}, ipv6_{0}, dns_{0};
  std::thread thread_;
};

}  // namespace testing_support
