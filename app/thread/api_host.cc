/*
 * Chooses the API host and remembers it for the whole process. GetApiHost answers from the cache
 * or calls SelectApiHost, which takes the fixed host, the proxy list or the built-in hosts, in
 * that order of preference. RankLocked orders the candidates by ping time, and cursor_ keeps the
 * place in the proxy list between calls. mutex_ guards all changing state, and it isn't recursive,
 * so no method may call another locking one while holding it.
 */
#include "app/thread/api_host.h"

#include <algorithm>
#include <future>

#include "app/deploy_settings.h"
#include "app/thread/ping_host.h"
#include "platform/base/command_line.h"

ApiHostSelector::ApiHostSelector(std::vector<std::string> builtin_hosts, PingFn ping, FixedHostFn fixed_host)
    : builtin_hosts_(std::move(builtin_hosts)), ping_(std::move(ping)), fixed_host_(std::move(fixed_host)) {}

std::string ApiHostSelector::GetApiHost(bool refresh) {
  {
    // The lock ends with this block because SelectApiHost takes the same mutex. Two threads may
    // therefore both select, and the later one sets cached_.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!refresh && !cached_.empty()) return cached_;
  }
  std::string host = SelectApiHost();
  std::lock_guard<std::mutex> lock(mutex_);
  cached_ = host;
  return host;
}

// The caller must hold mutex_, and keeps it while the probes run, so other users of the selector
// wait until ranking ends.
void ApiHostSelector::RankLocked() {
  // Every host is probed at once, so ranking costs about one probe time.
  std::vector<std::future<int>> probes;
  for (const auto& entry : ranked_) {
    probes.push_back(std::async(std::launch::async, ping_, entry.first));
  }
  // get() waits for each probe in turn; probe i belongs to entry i, so sorting must come after the
  // loop.
  for (size_t i = 0; i < probes.size(); ++i) ranked_[i].second = probes[i].get();
  // Hosts with equal times keep their order in the list.
  std::stable_sort(ranked_.begin(), ranked_.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
}

std::string ApiHostSelector::SelectApiHost() {
  if (const std::string fixed = fixed_host_ ? fixed_host_() : std::string(); !fixed.empty()) {
    // Returned before any ranking, so the ranked list and the cursor stay as they were.
    return fixed;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  bool rank = false;
  if (!proxy_ip_list_.empty()) {
    // A cursor of -1 means no proxy list has been ranked yet; built-in hosts ranked earlier are
    // dropped here.
    if (cursor_ == -1) {
      ranked_.clear();
      for (const auto& host : proxy_ip_list_) ranked_.emplace_back(host, 0);
      cursor_ = 0;
      rank = true;
    }
  } else if (ranked_.size() != 6) {
    // Six ranked hosts are reused without new probes; any other number is ranked again at the next
    // selection.
    ranked_.clear();
    for (const auto& host : builtin_hosts_) ranked_.emplace_back(host, 0);
    rank = true;
  }
  if (rank) RankLocked();
  if (ranked_.empty()) return std::string();

  if (cursor_ == 0) {
    cursor_ = 1;
    return ranked_[0].first;
  }
  if (cursor_ == -1) return ranked_[0].first;
  // The cursor is the 1-based place of the host returned last. With three hosts it goes 1, 2, 3
  // and back to 1; with eight it turns back after 6, so the two slowest are not used.
  if (cursor_ >= static_cast<int>(ranked_.size()) || cursor_ > 5) {
    cursor_ = 1;
  } else {
    ++cursor_;
  }
  return ranked_[cursor_ - 1].first;
}

// Only stores the list; probing is left to SelectApiHost, so this call doesn't wait for pings of
// its own.
void ApiHostSelector::SetProxyIpList(std::vector<std::string> hosts) {
  std::lock_guard<std::mutex> lock(mutex_);
  proxy_ip_list_ = std::move(hosts);
}

std::vector<std::string> ApiHostSelector::GetProxyIpList() {
  std::lock_guard<std::mutex> lock(mutex_);
  return proxy_ip_list_;
}

std::vector<std::pair<std::string, int>> ApiHostSelector::ranked() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ranked_;
}

int ApiHostSelector::cursor() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cursor_;
}

ApiHostSelector* ApiHosts() {
  // Built once, even when threads race for it, and never deleted, so tasks still running at exit
  // can use it.
  static ApiHostSelector* selector = new ApiHostSelector(GetDeploySettings().builtin_api_hosts, PingHost, [] {
    const base::CommandLine* cl = base::CommandLine::ForCurrentProcess();
    return cl ? cl->GetSwitchValueASCII("vpn-proxy") : std::string();
  });
  return selector;
}

std::string GetApiHost(bool refresh) { return ApiHosts()->GetApiHost(refresh); }
std::string SelectApiHost() { return ApiHosts()->SelectApiHost(); }

std::string ApiHostSelector::CurrentApiHost() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cached_;
}
