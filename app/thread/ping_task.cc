/*
 * Times TCP connects to many IPv4 hosts at once. ProbeTcpDelays deals the host indexes out to a
 * few threads, the caller's among them, and joins them before it returns. Each ProbeShare starts
 * non-blocking connects for its share and waits on its own epoll instance until all are settled or
 * the deadline passes. It writes only the result slots of its own indexes, so the shared vector
 * needs no lock. CPingTask runs this on a worker, between a start and an end event.
 */
#include "app/thread/ping_task.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <thread>

#include "app/thread/events.h"
#include "platform/sys/ticks.h"

namespace {

// Thousands of probes need thousands of sockets at once.
void RaiseOpenFileLimit() {
  static std::once_flag once;
  // The limit belongs to the whole process, so one call is enough. A process may raise its soft
  // limit up to the hard one without privileges.
  std::call_once(once, [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
  });
}

// Probes hosts[first], hosts[first + stride], ... on one epoll instance.
void ProbeShare(const std::vector<std::string>& hosts, size_t first, size_t stride, const ProbeOptions& options,
                std::vector<int32_t>* results) {
  struct Pending {
    int fd;
    size_t index;
    uint64_t started;
  };
  std::vector<Pending> pending;
  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) {
    for (size_t i = first; i < hosts.size(); i += stride) (*results)[i] = kProbeError;
    return;
  }
  for (size_t i = first; i < hosts.size(); i += stride) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options.port);
    if (inet_pton(AF_INET, hosts[i].c_str(), &addr.sin_addr) != 1) {
      (*results)[i] = kProbeError;
      continue;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      (*results)[i] = kProbeError;
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const uint64_t started = sys::GetTickCount64();
    // EINPROGRESS is the usual outcome of a non-blocking connect. One that succeeds at once is
    // also queued, and epoll reports it as writable straight away.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
      close(fd);
      (*results)[i] = kProbeError;
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLERR | EPOLLHUP;
    // A position rather than a pointer, because pending may move its elements while it grows.
    ev.data.u64 = pending.size();
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    pending.push_back({fd, i, started});
  }

  // One deadline for the share, counted from after the last connect was started, so early hosts
  // get slightly longer. Each delay is still measured from the host's own start.
  const uint64_t deadline = sys::GetTickCount64() + static_cast<uint64_t>(options.timeout.count());
  size_t open = pending.size();
  std::vector<epoll_event> events(256);
  while (open > 0) {
    const uint64_t now = sys::GetTickCount64();
    if (now >= deadline) break;
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), static_cast<int>(deadline - now));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const uint64_t seen = sys::GetTickCount64();
    for (int k = 0; k < n; ++k) {
      Pending& p = pending[events[k].data.u64];
      if (p.fd < 0) continue;
      // Being writable only says that the connect has finished; SO_ERROR tells whether it
      // succeeded.
      int error = 0;
      socklen_t len = sizeof error;
      getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &len);
      // Connected: the time it took; refused or unreachable: an error.
      (*results)[p.index] = error == 0 ? static_cast<int32_t>(seen - p.started) : kProbeError;
      epoll_ctl(ep, EPOLL_CTL_DEL, p.fd, nullptr);
      close(p.fd);
      // Marks the entry as settled, so the sweep after the loop does not close it again or
      // overwrite its result.
      p.fd = -1;
      --open;
    }
  }
  for (Pending& p : pending) {
    if (p.fd < 0) continue;
    (*results)[p.index] = kProbeTimeout;
    close(p.fd);
  }
  close(ep);
}

}  // namespace

std::vector<int32_t> ProbeTcpDelays(const std::vector<std::string>& hosts, const ProbeOptions& options) {
  std::vector<int32_t> results(hosts.size(), INT32_MAX);
  if (hosts.empty()) return results;
  RaiseOpenFileLimit();
  // At least one thread and no more than there are hosts. With 5 hosts and 2 threads, the shares
  // are 0, 2, 4 and 1, 3.
  const size_t threads = std::max<size_t>(1, std::min<size_t>(options.threads, hosts.size()));
  std::vector<std::thread> workers;
  for (size_t t = 1; t < threads; ++t) {
    // std::thread copies its arguments, so references need std::cref. They stay valid because the
    // join below comes before the return.
    workers.emplace_back(ProbeShare, std::cref(hosts), t, threads, std::cref(options), &results);
  }
  ProbeShare(hosts, 0, threads, options, &results);
  for (auto& w : workers) w.join();
  return results;
}

int32_t TcpConnectDelay(const std::string& address) { return ProbeTcpDelays({address}).front(); }

bool CPingTask::Run() {
  RaiseEvent(EventChannel::kBoth, "vpn_3_ping_server_list_start");
  delays_ = ProbeTcpDelays(hosts_);
  // The choice depends only on whether there were hosts; failed probes show up in delays_ alone.
  RaiseEvent(EventChannel::kBoth, hosts_.empty() ? "vpn_3_ping_server_list_fail" : "vpn_3_ping_server_list_succ");
  return ThreadHelp::HandOverTask(this, callback_);
}
