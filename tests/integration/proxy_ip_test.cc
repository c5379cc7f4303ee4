// The endpoint list of the configuration host and the public-IP lookup.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "app/app_settings.h"
#include "app/deploy_settings.h"
#include "app/thread/api_host.h"
#include "app/thread/ping_host.h"
#include "app/thread/proxy_ip_task.h"
#include "tests/test_support/lab_journal.h"
#include "util/text.h"

namespace {

using testing_support::LabBackend;

// Checks how a downloaded endpoint list reaches the host selection, how its cached copy stands in
// when the answers are empty, and how many of its hosts are tried. The load task changes state
// shared by the process, the ApiHosts list and a cache file in the data directory, so the fixture
// removes the file around each test and empties the list afterwards. Tasks are run by calling Run
// directly, without a worker thread.
const char kListPath[] = "/windows/config/proxy_ip.json";

class ProxyIp : public testing_support::LabTest {
 protected:
  void SetUp() override {
    LabTest::SetUp();
    cache_ = util::ToNarrow(GetDataDir()) + "proxyIp.dat";
    unlink(cache_.c_str());
  }
  void TearDown() override {
    unlink(cache_.c_str());
    ApiHosts()->SetProxyIpList({});
    LabTest::TearDown();
  }
  std::string cache_;
};

TEST_F(ProxyIp, DownloadFeedsTheHostSelectionAndTheCache) {
  // The number 3 in the list and the "zz" entry are passed over: two strings come out.
  lab_.SetProxyIpList(R"({"win":{"proxylist":["127.0.10.1","127.0.10.2",3]},"zz":{}})");
  HttpProxyIpLoadTask(nullptr).Run();
  EXPECT_EQ(ApiHosts()->GetProxyIpList(), (std::vector<std::string>{"127.0.10.1", "127.0.10.2"}));
  EXPECT_EQ(access(cache_.c_str(), F_OK), 0);
  auto requests = lab_.JournalFor(kListPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["query"].asString(), "appversion=1.0.2.7&packagename=Harbor&appvercode=14&system=win");

  // The next start cannot reach the host: the cached list is used.
  ApiHosts()->SetProxyIpList({});
  Json::Value empty;
  empty["mode"] = "empty";
  lab_.SetFault(kListPath, empty);
  HttpProxyIpLoadTask(nullptr).Run();
  EXPECT_EQ(ApiHosts()->GetProxyIpList(), (std::vector<std::string>{"127.0.10.1", "127.0.10.2"}));
  // The journal still holds the request of the first run: 1 + 3 = 4.
  EXPECT_EQ(lab_.JournalFor(kListPath).size(), 4u);  // three attempts this time
}

TEST_F(ProxyIp, EmptyAnswersWithoutCacheLeaveTheBuiltinHosts) {
  Json::Value empty;
  empty["mode"] = "empty";
  lab_.SetFault(kListPath, empty);
  HttpProxyIpLoadTask(nullptr).Run();
  EXPECT_TRUE(ApiHosts()->GetProxyIpList().empty());
  EXPECT_NE(access(cache_.c_str(), F_OK), 0);  // nothing was written
  EXPECT_EQ(lab_.JournalFor(kListPath).size(), 3u);
}

TEST_F(ProxyIp, PublicAddress) {
  CGetHostTask task(nullptr);
  task.Run();
  EXPECT_EQ(task.public_ip(), "198.51.100.23");
}

TEST_F(ProxyIp, DownloadedListsAreWalkedSixAtMost) {
  for (int count : {3, 10}) {
    std::vector<std::string> hosts;
    for (int i = 1; i <= count; ++i) hosts.push_back("127.0.10." + std::to_string(30 + i));
    ApiHostSelector selector(GetDeploySettings().builtin_api_hosts, PingHost, nullptr);
    selector.SetProxyIpList(hosts);
    std::vector<std::string> seen;
    // The first call asks for the current host, the other eleven for the next one. With 3 hosts
    // the fourth call is back at the first; with 10 the seventh is, as six are walked.
    for (int i = 0; i < 12; ++i) seen.push_back(selector.GetApiHost(i > 0));
    std::set<std::string> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(std::min(count, 6))) << count;
    EXPECT_EQ(seen[std::min(count, 6)], seen[0]) << count;  // wraps to the fastest
  }
}

}  // namespace
