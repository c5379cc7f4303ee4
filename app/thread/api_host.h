#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The choice of the API host: a fixed host from the "vpn-proxy" switch, else
// the downloaded proxy-IP list (walked in order of ping time, six at most),
// else the fastest of the built-in hosts.
class ApiHostSelector {
 public:
  using PingFn = std::function<int(const std::string& host)>;
  // The "vpn-proxy" switch's value, read at every selection (empty: none).
  using FixedHostFn = std::function<std::string()>;

  ApiHostSelector(std::vector<std::string> builtin_hosts, PingFn ping, FixedHostFn fixed_host);

  // The cached host; selects one first when |refresh| is set or none is cached.
  std::string GetApiHost(bool refresh);
  std::string SelectApiHost();
  // The host chosen last, empty before any choice; never selects.
  std::string CurrentApiHost();

  // The proxy-IP list of the static configuration host (read under the same
  // lock as the host state).
  void SetProxyIpList(std::vector<std::string> hosts);
  std::vector<std::string> GetProxyIpList();

  // For tests and diagnostics: the ranked hosts and the cursor.
  std::vector<std::pair<std::string, int>> ranked();
  int cursor();

 private:
  void RankLocked();

  const std::vector<std::string> builtin_hosts_;
  const PingFn ping_;
  const FixedHostFn fixed_host_;

  std::mutex mutex_;
  std::vector<std::pair<std::string, int>> ranked_;  // host, delay in ms
  int cursor_ = -1;
  std::string cached_;
  std::vector<std::string> proxy_ip_list_;
};

// The process-wide selector, built on first use from the deployment's
// built-in hosts, the "vpn-proxy" switch and PingHost.
ApiHostSelector* ApiHosts();
std::string GetApiHost(bool refresh);
std::string SelectApiHost();
