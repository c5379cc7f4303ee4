#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/thread_task.h"

// Probe results: the connect time in ms, or one of these.
inline constexpr int32_t kProbeError = -1;
inline constexpr int32_t kProbeTimeout = -2;

struct ProbeOptions {
  uint16_t port = 80;
  std::chrono::milliseconds timeout{3000};
  int threads = 2;  // each multiplexes its share of the hosts with epoll
};

// TCP connect probes of every host at once: a connection within the time-out
// gives its time, a refusal or any other failure (also an address that is
// not dotted IPv4) kProbeError, silence kProbeTimeout. Results in host order.
std::vector<int32_t> ProbeTcpDelays(const std::vector<std::string>& hosts, const ProbeOptions& options = {});
// One probe to port 80.
int32_t TcpConnectDelay(const std::string& address);

// Measures the catalogue's nodes for the ranking; reports to the main window.
class CPingTask : public ThreadHelp::CThreadTaskBase {
 public:
  CPingTask(std::vector<std::string> hosts, TaskCallBack* callback) : hosts_(std::move(hosts)), callback_(callback) {}
  bool Run() override;
  const wchar_t* GetTaskName() override { return L"PingCMD"; }
  const std::vector<int32_t>& delays() const { return delays_; }

 private:
  std::vector<std::string> hosts_;
  std::vector<int32_t> delays_;
  TaskCallBack* callback_;
};
