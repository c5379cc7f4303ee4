// Activation, server list, analytics and reports against the lab backend.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "app/app_settings.h"
#include "app/deploy_settings.h"
#include "app/switches.h"
#include "app/thread/activation_tasks.h"
#include "app/thread/events.h"
#include "app/thread/report_connect_task.h"
#include "app/thread/stat_task.h"
#include "app/thread_task.h"
#include "tests/test_support/lab_journal.h"
#include "tests/test_support/process_runner.h"
#include "util/device_identity.h"
#include "util/json_text.h"
#include "util/text.h"

namespace {

using testing_support::LabBackend;

// Keeps only the last task handed to the callback and never deletes it, so the tests can pass
// tasks that live on their own stack and inspect them after Run.
struct Collect : TaskCallBack {
  ThreadHelp::CThreadTaskBase* task = nullptr;
  void OnCallBack(ThreadHelp::CThreadTaskBase* t) override { task = t; }
};

// The parser's result is dropped: bad text is not reported here and shows up only when a caller's
// checks on the fields fail.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  ParseJsonText(text, &v);
  return v;
}

class BackendTasks : public testing_support::LabTest {
 protected:
  // The stored account and the cached server list are removed before and after each test, since
  // either file would let a task answer without asking the backend.
  void SetUp() override {
    LabTest::SetUp();
    data_dir_ = util::ToNarrow(GetDataDir());
    RemoveDataFiles();
  }
  void TearDown() override {
    RemoveDataFiles();
    g_strServerListName.clear();
    LabTest::TearDown();
  }
  void RemoveDataFiles() {
    // The name is appended with no separator, so data_dir_ must already end in one. A file that is
    // not there is fine: unlink's result is ignored.
    for (const char* f : {"udata.dat", "sdata.dat"}) unlink((data_dir_ + f).c_str());
  }
  bool Exists(const char* f) { return access((data_dir_ + f).c_str(), F_OK) == 0; }

  std::string data_dir_;
};

TEST_F(BackendTasks, ActivationOnceThenFromTheStoredAccount) {
  Collect done;
  HttpUserActive first(&done, 0, "", "", "");
  EXPECT_FALSE(first.Run());  // the callback owns it
  EXPECT_EQ(done.task, &first);
  EXPECT_GT(first.account().user_id, 0);
  EXPECT_FALSE(first.account().user_passwd.empty());
  EXPECT_TRUE(Exists("udata.dat"));
  auto requests = lab_.JournalFor(kActivatePath);
  ASSERT_EQ(requests.size(), 1u);
  Json::Value body = Parse(requests[0]["body"].asString());
  EXPECT_EQ(body["app_uuid"].asString(), util::GetMachineId());
  EXPECT_EQ(body["os_name"].asString(), "win");
  EXPECT_EQ(body["dev_model"].asString(), "pc");
  // rfind with position 0 can match only at the start, so this is a "starts with" check. It reads
  // the raw text because the parsed value no longer shows the order of the keys.
  EXPECT_EQ(requests[0]["body"].asString().rfind("{\"app_type\":\"402\",\"app_uuid\":", 0), 0u);

  // Again user id 0 and empty strings: the id can only match the first one's if it is read back
  // from what the first run stored.
  HttpUserActive second(&done, 0, "", "", "");
  second.Run();
  EXPECT_EQ(second.account().user_id, first.account().user_id);
  HttpRequestTask list(0, "", "", "", &done);
  list.Run();
  EXPECT_EQ(list.account().user_id, first.account().user_id);
  EXPECT_EQ(lab_.JournalFor(kActivatePath).size(), 1u);  // neither asked again
}

TEST_F(BackendTasks, FailedActivationTriesFiveTimesAndStillReports) {
  // With no "times" the fault holds for every attempt, so the task runs out of tries; the callback
  // must still come, with user id 0.
  lab_.SetFault(kActivatePath, Parse(R"({"mode":"non_json"})"));
  Collect done;
  HttpUserActive task(&done, 0, "", "", "");
  task.Run();
  EXPECT_EQ(done.task, &task);
  EXPECT_EQ(task.account().user_id, 0);
  EXPECT_EQ(lab_.JournalFor(kActivatePath).size(), 5u);
}

TEST_F(BackendTasks, ServerListFromTheBackendThenFromTheCache) {
  Collect done;
  // User id 0 and no stored account make the list task activate by itself before it asks for the
  // list.
  HttpRequestTask fresh(0, "", "", "", &done);
  fresh.Run();
  EXPECT_EQ(fresh.source(), "api");
  EXPECT_TRUE(Parse(fresh.response()).isMember("DEFAULT"));
  EXPECT_TRUE(Exists("sdata.dat"));
  // The embedded activation used the concatenated body form.
  auto activations = lab_.JournalFor(kActivatePath);
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0]["body"].asString().rfind("{\"app_uuid\" : \"", 0), 0u);

  for (const char* fault : {R"({"mode":"garbage"})", R"({"mode":"empty"})"}) {
    lab_.SetFault(kServerListPath, Parse(fault));
    HttpRequestTask cached(fresh.account().user_id, "", "", "", &done);
    cached.Run();
    EXPECT_EQ(cached.source(), "cache") << fault;
    EXPECT_EQ(cached.response(), fresh.response()) << fault;
  }

  // The "empty" fault of the last loop turn is still set, so neither source has a list. source()
  // then still says "cache": it names where the task looked last, and only the empty response
  // shows that nothing was found.
  RemoveDataFiles();
  HttpRequestTask nothing(fresh.account().user_id, "", "", "", &done);
  nothing.Run();
  EXPECT_EQ(nothing.source(), "cache");
  EXPECT_TRUE(nothing.response().empty());
}

TEST_F(BackendTasks, ServerListBodyCarriesTheCountryOverride) {
  g_strServerListName = "DE";
  Collect done;
  // A negative id counts as known: only 0 leads to an activation, and the sign must survive into
  // the body.
  HttpRequestTask task(-7, "", "", "", &done);
  task.Run();
  auto lists = lab_.JournalFor(kServerListPath);
  ASSERT_EQ(lists.size(), 1u);
  const std::string body = lists[0]["body"].asString();
  EXPECT_NE(body.find("\"country\" : \"DE\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"user_id\" : -7,"), std::string::npos) << body;
  EXPECT_NE(body.find("\"imsi\" : \"" + util::GetMachineId() + "\"}"), std::string::npos) << body;
  EXPECT_TRUE(lab_.JournalFor(kActivatePath).empty());  // a user id is known
}

TEST_F(BackendTasks, EventsReachBothChannels) {
  ThreadHelp::StartTaskWorkers();
  SetEventVip(true);
  RaiseEvent(EventChannel::kBoth, "vpn_4_connect_start", {{"item_name", "UDP"}, {"a b&c", "1"}});
  // Switched off right after the first event is raised, perhaps before a worker sends it. The
  // later check for is_vip "1" expects the value from the time of raising.
  SetEventVip(false);
  RaiseEvent(EventChannel::kStat, "vpn_0_launch", {{"app_type", "999"}});
  ASSERT_TRUE(testing_support::WaitFor(
      [&] {
        // The kBoth event makes one entry in each journal and the kStat event one more stat entry,
        // hence 1 and 2.
        return lab_.JournalFor("//mms/analytics/v2/events").size() == 1 &&
               lab_.JournalFor("/mms/analytics/v1/stat").size() == 2;
      },
      20000));
  ThreadHelp::StopTaskWorkers();

  Json::Value event = lab_.JournalFor("//mms/analytics/v2/events")[0];
  EXPECT_EQ(event["verdict"].asString(), "ok");
  Json::Value body = Parse(event["body"].asString());
  EXPECT_EQ(body["is_vip"].asString(), "1");
  EXPECT_EQ(body["events"][0]["event_name"].asString(), "vpn_4_connect_start");
  std::map<std::string, std::string> params;
  for (const auto& p : body["events"][0]["event_params"]) params[p["Key"].asString()] = p["value"].asString();
  EXPECT_EQ(params["item_name"], "UDP");
  EXPECT_TRUE(params.count("sim_country"));

  std::vector<std::string> queries;
  for (const auto& e : lab_.JournalFor("/mms/analytics/v1/stat")) queries.push_back(e["query"].asString());
  // The two stat requests may arrive in either order, so they are told apart by content. Both
  // names are references into the vector, which is why comparing addresses finds the other
  // element; the vector must not change after this.
  std::sort(queries.begin(), queries.end());
  const std::string& connect = queries[1].find("vpn_4") != std::string::npos ? queries[1] : queries[0];
  const std::string& launch = &connect == &queries[1] ? queries[0] : queries[1];
  // After the three leading fields the parameters are sorted by name, and the key "a b&c" is
  // encoded as a+b%26c. The value after t= is not checked.
  EXPECT_EQ(connect.rfind("p=6&s=1&n=1&a+b%26c=1&app_type=402&ct=0&item_id=vpn_4_connect_start&item_name=UDP&mid=" +
                              util::GetMachineId() + "&rc=beta&t=",
                          0),
            0u)
      << connect;
  EXPECT_NE(launch.find("&app_type=999&"), std::string::npos) << launch;  // the beacon's own value wins
}

TEST_F(BackendTasks, ReportsAreResentUntilTheyLandOrTenAttempts) {
  // With "times" 2 the first two sends fail and the third lands: 3 sends, result 0. Without it all
  // ten fail and the result stays 255.
  struct Case {
    const char* fault;
    int expected_sends;
    int result;
  } cases[] = {
      {R"({"mode":"garbage","times":2})", 3, 0},
      {R"({"mode":"non_json"})", 10, 255},
  };
  for (const auto& c : cases) {
    lab_.SetFault(kReportPath, Parse(c.fault));
    Collect done;
    HttpReportConnectTask report(42, "tok", "10.77.1.2", -1500, 1194, "UDP", "198.51.100.23", false, &done);
    int sends = 0;
    // One report object is run again each time. The cap of 20 lies above the expected 10, so a
    // report that is resent too often fails the count instead of looping forever.
    do {
      report.Run();
      ++sends;
    } while (ShouldResendReport(report) && sends < 20);
    EXPECT_EQ(sends, c.expected_sends) << c.fault;
    EXPECT_EQ(report.result(), c.result) << c.fault;
    auto sent = lab_.JournalFor(kReportPath);
    ASSERT_FALSE(sent.empty());
    const std::string body = sent.back()["body"].asString();
    EXPECT_NE(body.find("\"conn_time\" : -1500,"), std::string::npos) << body;
    EXPECT_NE(body.find("\"is_vip\" : \"false\","), std::string::npos) << body;
    EXPECT_EQ(body.rfind("{\"protocol\" : \"UDP\",", 0), 0u) << body;
    lab_.SetFault(kReportPath, Json::Value(Json::objectValue));
    // Opening with trunc empties the journal, so the next case sees only its own sends.
    std::ofstream(std::string(CORVEX_LAB_STATE) + "/journal.jsonl", std::ios::trunc);
  }
}

}  // namespace
