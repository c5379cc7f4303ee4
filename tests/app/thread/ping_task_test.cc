// TCP connect probes against real sockets on loopback.
#include "app/thread/ping_task.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/test_support/loopback.h"

namespace {

// A listening socket on 127.0.0.1 that never accepts.
class Listener {
 public:
  // The assignment stands in the body because port_ has its own initializer. In an initializer
  // list the call would write the port first, and port_ would then be reset to 0.
  explicit Listener(int backlog) { fd_ = testing_support::ListenOnLoopback(backlog, &port_); }
  ~Listener() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

uint16_t ClosedPort() {
  Listener l(1);
  return l.port();  // closed again when |l| goes
}

TEST(TcpProbe, ReachableRefusedAndNotAnAddress) {
  // The kernel completes the handshake for a listening socket by itself, so the probe succeeds
  // although nobody accepts.
  Listener open(16);
  ProbeOptions options;
  options.port = open.port();
  auto results = ProbeTcpDelays({"127.0.0.1", "not-an-ip", "", "::1"}, options);
  EXPECT_GE(results[0], 0);
  EXPECT_LT(results[0], 3000);
  EXPECT_EQ(results[1], kProbeError);
  EXPECT_EQ(results[2], kProbeError);
  EXPECT_EQ(results[3], kProbeError);  // IPv4 only

  // Nothing listens on this port any more, so the connect is refused, which counts as an error and
  // not as a time-out.
  options.port = ClosedPort();
  EXPECT_EQ(ProbeTcpDelays({"127.0.0.1"}, options), std::vector<int32_t>{kProbeError});
  EXPECT_TRUE(ProbeTcpDelays({}, options).empty());
}

TEST(TcpProbe, SilentHostTimesOut) {
  // A full accept queue makes the kernel drop further SYNs: the probe hears
  // nothing until its time-out.
  Listener full(0);
  int filler[2];
  // Linux still queues one connection with a backlog of 0, so the first filler fills the queue and
  // the second makes sure of it. Non-blocking sockets keep connect() from hanging here once SYNs
  // are dropped.
  for (int& fd : filler) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(full.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  // Gives the handshake time to finish, so that the queue is full before the probe starts.
  usleep(100 * 1000);
  ProbeOptions options;
  options.port = full.port();
  options.timeout = std::chrono::milliseconds(500);
  EXPECT_EQ(ProbeTcpDelays({"127.0.0.1"}, options), std::vector<int32_t>{kProbeTimeout});
  for (int fd : filler) close(fd);
}

TEST(TcpProbe, ManyHostsKeepTheirOrder) {
  // Two thirds of the 300 entries connect and are never accepted, so the backlog has to hold 200
  // connections.
  Listener open(512);
  ProbeOptions options;
  options.port = open.port();
  options.threads = 3;
  std::vector<std::string> hosts;
  // Bad entries are mixed in at every third place, so a result stored under the wrong index shows
  // up.
  for (int i = 0; i < 300; ++i) hosts.push_back(i % 3 == 2 ? "bad host" : "127.0.0.1");
  auto results = ProbeTcpDelays(hosts, options);
  ASSERT_EQ(results.size(), hosts.size());
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (i % 3 == 2) {
      EXPECT_EQ(results[i], kProbeError) << i;
    } else {
      EXPECT_GE(results[i], 0) << i;
    }
  }
}

struct Keep : TaskCallBack {
  ThreadHelp::CThreadTaskBase* task = nullptr;
  void OnCallBack(ThreadHelp::CThreadTaskBase* t) override { task = t; }
};

// An empty host list makes Run() return false, yet the callback still fires, so a caller waiting
// for it is not left hanging.
TEST(PingTask, ReportsAlsoWithoutHosts) {
  Keep keep;
  CPingTask task({}, &keep);
  EXPECT_FALSE(task.Run());
  EXPECT_EQ(keep.task, &task);
  EXPECT_TRUE(task.delays().empty());
}

}  // namespace
