/*
 * Observes the network from the calling process's namespace: which resolver is configured, what a
 * name resolves to, which addresses can be reached and what the client left behind. The probes run
 * getent and ping as child programs or open a socket directly, and they report failure as an empty
 * string or false. Nothing is cached, so a test can call them before and after a change and
 * compare.
 */
#include "tests/test_support/lab_network.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sys/net_guard.h"
#include "platform/sys/packet_filter.h"
#include "platform/sys/state_store.h"
#include "tests/test_support/process_runner.h"

namespace testing_support {

std::string ResolverFile() {
  std::ifstream in("/etc/resolv.conf");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ResolveProbe() {
  const RunResult r = RunProgram({"/usr/bin/getent", "ahostsv4", kProbeName});
  return r.status == 0 ? r.out.substr(0, r.out.find(' ')) : std::string();
}

int ProbeQueries(int n) {
  std::ifstream log(std::string(std::getenv("CORVEX_LAB_STATE")) + "/nodes/n" + std::to_string(n) + "-dns.log");
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    // Only lines such as "query[A] probe.corvex.test" count; replies and forwards name the host
    // too but lack "query[".
    if (line.find(std::string("] ") + kProbeName) != std::string::npos && line.find("query[") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

bool Reachable(const std::string& address) {
  // -n skips reverse lookups, which could stall while the name service is cut off.
  return RunProgram({"/bin/ping", "-n", "-c", "1", "-W", "1", address}).status == 0;
}

bool ReachableBoundTo(const std::string& device, const std::string& address) {
  return RunProgram({"/bin/ping", "-n", "-c", "1", "-W", "1", "-I", device, address}).status == 0;
}

bool GetsOut(const std::string& address, int port, bool tcp, const std::string& device) {
  sockaddr_storage to{};
  socklen_t size = 0;
  // The family comes from whichever parse succeeds; text that is neither an IPv4 nor an IPv6
  // address returns false without opening a socket.
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&to); inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    size = sizeof(sockaddr_in);
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
             inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    size = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  const int fd = socket(to.ss_family, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool out = false;
  if (device.empty() || setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), device.size()) == 0) {
    if (!tcp) {
      // For UDP it is enough that the kernel accepts the one byte; no reply is awaited.
      out = sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), size) == 1;
    } else if (connect(fd, reinterpret_cast<sockaddr*>(&to), size) == 0) {
      out = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      // A non-blocking connect finishes later: poll waits up to 1000 ms and SO_ERROR then tells
      // the outcome. A refusal counts, since it means an answer came back.
      out = poll(&p, 1, 1000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
            (error == 0 || error == ECONNREFUSED);
    }
  }
  close(fd);
  return out;
}

std::string NetworkLeftovers() {
  std::string left = sys::packet_filter::Show();
  if (std::filesystem::exists(sys::StateDirectory() + "/" + sys::NetGuard::kStateFile)) {
    left += "the record " + std::string(sys::NetGuard::kStateFile) + " is left\n";
  }
  return left;
}

}  // namespace testing_support
