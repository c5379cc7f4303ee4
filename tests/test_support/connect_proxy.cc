/*
 * A background thread accepts loopback connections one at a time, reads the request head, notes
 * the target and copies bytes both ways until one side ends. The target list is shared with
 * callers under a mutex. Destruction sets a flag, wakes the thread and joins it.
 */
#include "tests/test_support/connect_proxy.h"

#include "tests/test_support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {

ConnectProxy::ConnectProxy() {
  uint16_t port = 0;
  listen_fd_ = ListenOnLoopback(8, &port);
  port_ = port;
  // Started last, because Serve uses the listening socket at once.
  thread_ = std::thread(&ConnectProxy::Serve, this);
}

ConnectProxy::~ConnectProxy() {
  stop_ = true;
  // Wakes a blocked accept4. A relay that is copying looks at stop_ after each poll of at most 200
  // ms. The descriptor is closed only after the join, so its number cannot be reused under the
  // thread.
  shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  close(listen_fd_);
}

std::vector<std::string> ConnectProxy::targets() {
  std::lock_guard<std::mutex> lock(mutex_);
  return targets_;
}

void ConnectProxy::Serve() {
  while (!stop_) {
    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    Relay(client);
    close(client);
  }
}

void ConnectProxy::Relay(int client) {
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = read(client, buf, sizeof buf);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  if (head.rfind("CONNECT ", 0) != 0) return;
  const std::string target = head.substr(8, head.find(' ', 8) - 8);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the address check, so refused targets are listed too.
    targets_.push_back(target);
  }
  const size_t colon = target.rfind(':');
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::atoi(target.substr(colon + 1).c_str())));
  // Only loopback targets: this proxy never reaches beyond the machine.
  if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &to.sin_addr) != 1 ||
      (ntohl(to.sin_addr.s_addr) >> 24) != 127) {
    return;
  }
  int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(upstream, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(upstream);
    return;
  }
  const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (write(client, ok.data(), ok.size()) != static_cast<ssize_t>(ok.size())) {
    close(upstream);
    return;
  }
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  for (bool open = true; open && !stop_;) {
    if (poll(fds, 2, 200) < 0) break;
    for (int i = 0; i < 2 && open; ++i) {
      if (!fds[i].revents) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // End of file, an error or a short write on either side ends both directions.
      open = n > 0 && write(fds[1 - i].fd, buf, static_cast<size_t>(n)) == n;
    }
  }
  close(upstream);
}

}  // namespace testing_support
