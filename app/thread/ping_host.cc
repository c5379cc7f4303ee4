/*
 * Measures the delay to a host with the system's ping, or with its own ICMP echoes when the pipe
 * or the process cannot be made. PingHost reads ping's output until ParsePingChunk finds a time.
 * IcmpEchoProbe sends four echoes one after another and leaves the verdict to IcmpProbeResult.
 * Both wait for the network first and block their thread. A result of -1 comes only from the
 * probe, while 1001 can come from either way.
 */
#include "app/thread/ping_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sys/network_hold.h"
#include "platform/sys/pipe.h"
#include "platform/sys/process.h"
#include "platform/sys/ticks.h"

namespace {

constexpr int kNoTime = 1001;
constexpr char kPingPath[] = "/usr/bin/ping";

// Adds the bytes as big-endian 16-bit words, with an odd last byte as a high half. Folding a carry
// can make a new one, hence the loop below: 0x1ffff becomes 0x10000, then 1, and the result is
// 0xfffe. The value is in host order, so the caller applies htons.
uint16_t Checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
  if (length & 1) sum += uint32_t(data[length - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

bool Resolve(const std::string& host, in_addr* out) {
  if (inet_pton(AF_INET, host.c_str(), out) == 1) return true;
  addrinfo hints{};
  // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
  *out = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
  freeaddrinfo(result);
  return true;
}

}  // namespace

std::optional<std::string> ParsePingChunk(const std::string& chunk) {
  size_t ms = chunk.find("ms");
  if (ms == std::string::npos) return std::nullopt;
  std::string before = chunk.substr(0, ms);
  // The last "=" counts because others come before it: "icmp_seq=1 ttl=64 time=48.3 ms" gives
  // "48.3 ", with the blank kept.
  size_t eq = before.rfind('=');
  if (eq == std::string::npos) return std::nullopt;
  return before.substr(eq + 1);
}

int PingHost(const std::string& host) {
  // Host texts come from a downloaded list: one that could pass for an option
  // is not a host.
  if (host.empty() || host[0] == '-') return kNoTime;
  sys::WaitForNetwork();
  sys::PipePair pipe;
  if (!pipe.Create()) return IcmpEchoProbe(host);
  sys::SpawnOptions options;
  options.stdout_fd = pipe.write_end();
  options.stderr_fd = pipe.write_end();
  // "--" keeps a host text from the downloaded list from being read as an option.
  pid_t pid = sys::SpawnProcess({kPingPath, "-n", "-c", "1", "-W", "1", "--", host}, options);
  if (pid < 0) return IcmpEchoProbe(host);
  // While this process holds the write end, read would not see the end of the output after ping
  // exits.
  pipe.CloseWrite();

  std::optional<std::string> time_text;
  // At most ten reads; an interrupted one uses up a turn too.
  for (int chunk = 0; chunk < 10 && !time_text; ++chunk) {
    char buf[256];
    ssize_t n = read(pipe.read_end(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    time_text = ParsePingChunk(std::string(buf, static_cast<size_t>(n)));
  }
  pipe.Close();
  // ping ends within its one-second wait; reap it so no zombie is left.
  sys::TerminateProcess(pid, 1500);
  // strtol stops at the first character that is not part of a whole number, so "48.3 " gives 48
  // and "0.4 " gives 0.
  return time_text ? static_cast<int>(std::strtol(time_text->c_str(), nullptr, 10)) : kNoTime;
}

int IcmpProbeResult(int replies, int timeouts, bool fourth_replied, int fourth_delay_ms) {
  // Two replies and one time-out give 0.5 and so 1001; three and one give 0.33 and go on to the
  // fourth delay. With one reply or none the ratio is not used, which also avoids dividing by
  // zero.
  if (replies > 1 && static_cast<double>(timeouts) / replies >= 0.5) return kNoTime;
  if (fourth_replied && fourth_delay_ms < 1002) return fourth_delay_ms;
  return kNoTime;
}

int IcmpEchoProbe(const std::string& host) {
  sys::WaitForNetwork();
  in_addr target;
  if (!Resolve(host, &target)) return -1;
  // A raw socket needs root or CAP_NET_RAW; without it the probe ends here with -1.
  int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return -1;
  // Bounds each recvfrom call; without it a lost reply would block the probe for good.
  timeval tv{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = target;
  const uint16_t id = static_cast<uint16_t>(getpid());

  int replies = 0, timeouts = 0, last_delay = 0;
  bool last_replied = false;
  for (uint16_t seq = 0; seq < 4; ++seq) {
    int ttl = 64;
    setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    uint8_t packet[40] = {};
    packet[0] = ICMP_ECHO;
    std::memcpy(packet + 4, &id, 2);  // host byte order, as sent by the reference probe
    uint16_t seq_net = htons(seq);
    std::memcpy(packet + 6, &seq_net, 2);
    std::memset(packet + 8, 0x45, 32);
    // The checksum field must still be zero while the sum is taken, as the packet's initialiser
    // leaves it.
    uint16_t sum = htons(Checksum(packet, sizeof packet));
    std::memcpy(packet + 2, &sum, 2);
    sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    const uint32_t sent_at = sys::GetTickCount();
    last_replied = false;
    for (;;) {
      uint8_t in[1024];
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      ssize_t n = recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) ++timeouts;
        break;
      }
      // Raw IPv4 sockets deliver the IP header as well; its low four bits count 32-bit words, so
      // 0x45 means 20 bytes.
      size_t ihl = (in[0] & 0x0f) * 4u;
      if (static_cast<size_t>(n) < ihl + 8 || from.sin_addr.s_addr != target.s_addr) continue;
      const uint8_t* icmp = in + ihl;
      const uint8_t* echo = icmp;  // where identifier and sequence are read
      if (icmp[0] == ICMP_TIMXCEED) {
        // A time-exceeded message quotes the IP header and first 8 bytes of the packet it answers,
        // so our identifier lies deeper. With two 20-byte headers the quoted echo starts at byte
        // 48.
        size_t inner = ((icmp[8] & 0x0f) * 4u);
        if (static_cast<size_t>(n) < ihl + 8 + inner + 8) continue;
        echo = icmp + 8 + inner;
      } else if (icmp[0] != ICMP_ECHOREPLY) {
        continue;
      }
      uint16_t rid, rseq;
      std::memcpy(&rid, echo + 4, 2);
      std::memcpy(&rseq, echo + 6, 2);
      // The socket also sees ICMP meant for other processes. Both fields are compared exactly as
      // they were sent, so neither needs a byte swap.
      if (rid != id || rseq != seq_net) continue;
      ++replies;
      last_replied = seq == 3;
      last_delay = static_cast<int>(sys::GetTickCount() - sent_at);
      break;
    }
  }
  close(fd);
  return IcmpProbeResult(replies, timeouts, last_replied, last_delay);
}
