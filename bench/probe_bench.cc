// Probing 2,000 hosts at once, half answering and half silent, in wall time
// next to the 3-second probe time-out; prints the ratio and the threads used.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/thread/ping_task.h"
#include "bench/bench_figures.h"
#include "tests/test_support/loopback.h"

int main() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  // Every probe goes to one port: a listener on 127.0.0.1 answers, and one
  // on 127.0.0.2 with a full accept queue stays silent (its SYNs are dropped).
  uint16_t open_port = 0;
  testing_support::ListenOnLoopback(4096, &open_port);
  uint16_t silent_port = open_port;
  if (testing_support::ListenOnLoopback(0, &silent_port, "127.0.0.2") < 0) {
    std::perror("listen on 127.0.0.2");
    return 1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(open_port);
  inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
  for (int i = 0; i < 2; ++i) {  // fill the silent listener's queue
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  usleep(100 * 1000);

  std::vector<std::string> hosts;
  for (int i = 0; i < 2000; ++i) hosts.push_back(i % 2 ? "127.0.0.2" : "127.0.0.1");
  ProbeOptions options;
  options.port = open_port;
  auto start = std::chrono::steady_clock::now();
  std::vector<int32_t> results = ProbeTcpDelays(hosts, options);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int answered = 0, timed_out = 0;
  for (int32_t r : results) {
    answered += r >= 0;
    timed_out += r == kProbeTimeout;
  }
  std::printf("probing %zu hosts (%d answered, %d silent) with %d threads\n", hosts.size(), answered, timed_out,
              options.threads);
  std::printf("  wall time                   %8.3f s\n", seconds);
  std::printf("  ratio to the 3 s time-out   %8.3f   (target <= 1.1)\n", seconds / 3.0);
  RecordFigure("probe_wall", seconds / 3.0);
  return 0;
}
