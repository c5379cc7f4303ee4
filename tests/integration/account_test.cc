// The account service and every account flow against the lab backend.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "app/app_settings.h"
#include "app/cdatamgr.h"
#include "app/deploy_settings.h"
#include "app/login_service.h"
#include "app/thread/account_tasks.h"
#include "app/thread/data_file.h"
#include "app/thread_impl.h"
#include "tests/test_support/lab_journal.h"
#include "tests/test_support/process_runner.h"
#include "util/json_text.h"
#include "util/text.h"

namespace {

using testing_support::JournalHeader;
using testing_support::LabBackend;

// Drives the account service and its tasks against the lab backend and compares what the observer
// hears, what CDataMgr holds, what ldata.dat stores and what the lab's journal received. Tests
// post tasks to the workers, and the outcome reaches Recorder as calls noted by name in order of
// arrival. The UI loop must be run for this, which the fixture's WaitFor does. Tests call Start
// and wait for "active" before they use the service's user id and token.
struct Recorder : LoginService::Observer {
  std::vector<std::string> calls;
  int last_code = -1;
  bool task_done = false;
  void OnUserActive(int32_t id, const std::string&, const std::string&, const std::string&, uint8_t) override {
    // An id of 0 is recorded under another name, so that waiting for "active" is met only by a
    // real user id.
    calls.push_back(id ? "active" : "active0");
  }
  // Sign-up, login, logout and an invalid session share last_code, so it belongs to whichever came
  // last. Wait for the call in question before reading it.
  void OnSignup(const std::string&, int32_t code) override { calls.push_back("signup"), last_code = code; }
  void OnLogin(const std::string&, int32_t code) override { calls.push_back("login"), last_code = code; }
  void OnLogout(const std::string&, int32_t code) override { calls.push_back("logout"), last_code = code; }
  void OnStatus(bool done, const std::string&, bool, bool, const std::string&, const std::string&) override {
    calls.push_back(done ? "status_done" : "status_pending");
    task_done = done;
  }
  void OnReadData() override { calls.push_back("read"); }
  void OnLoginStateInvalid(int32_t code) override { calls.push_back("invalid"), last_code = code; }
  void OnVipStatusChanged(int32_t, int32_t, int32_t) override { calls.push_back("vip_changed"); }
  size_t Count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
};

class Accounts : public testing_support::LabTest {
 protected:
  // Old data files go first, so that no session of an earlier test is picked up, and the workers
  // run before a test can post to them.
  void SetUp() override {
    LabTest::SetUp();
    RemoveDataFiles();
    ThreadHelp::StartTaskWorkers();
    service_.SetDataManager(&data_);
    service_.AddObserver(&recorder_);
  }
  void TearDown() override {
    // The workers stop before the loop is drained, so nothing new arrives while their last results
    // are handled; the files go after that, as handling them may still write.
    ThreadHelp::StopTaskWorkers();
    ui_loop_.RunUntilIdle();
    RemoveDataFiles();
    // Removes what SetLab wrote, so that a lowered device limit does not reach the next test.
    std::remove((std::string(CORVEX_LAB_STATE) + "/lab_settings.json").c_str());
    LabTest::TearDown();
  }
  void RemoveDataFiles() {
    for (const char* f : {"udata.dat", "sdata.dat", "ldata.dat", "vdata.dat"}) {
      unlink((util::ToNarrow(GetDataDir()) + f).c_str());
    }
  }
  // Runs the UI loop until |call| was seen |count| times.
  bool WaitFor(const std::string& call, size_t count = 1) {
    // Gives up after 3000 rounds of 10 ms, about 30 seconds. Calls are counted from the start of
    // the test, so a repeated event needs a higher count: with 1, an earlier call would satisfy
    // the wait at once.
    for (int i = 0; i < 3000; ++i) {
      ui_loop_.RunUntilIdle();
      if (recorder_.Count(call) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  Json::Value LoginData() {
    Json::Value v;
    ParseJsonText(ReadDataFile(L"ldata.dat"), &v);
    return v;
  }
  void SetLab(const std::string& json) { std::ofstream(std::string(CORVEX_LAB_STATE) + "/lab_settings.json") << json; }

  // The order matters: ui_thread_ takes the address of ui_loop_, and service_ uses data_. Members
  // are destroyed in reverse, so both outlive their users.
  base::MessageLoop ui_loop_{base::MessageLoop::Type::kUI};
  ThreadImpl ui_thread_{kUiThread, &ui_loop_};
  CDataMgr data_;
  LoginService service_;
  Recorder recorder_;
};

TEST_F(Accounts, SignUpSignsInPollsAndSignsOut) {
  service_.Start();
  ASSERT_TRUE(WaitFor("active"));
  EXPECT_EQ(recorder_.calls.front(), "read");
  ASSERT_TRUE(WaitFor("status_pending") || WaitFor("status_done"));  // the device's own poll

  // The process id keeps the address new for each run; one already registered would be refused
  // with code 10000.
  const std::string email = "ann." + std::to_string(getpid()) + "@lab.test";
  PostThreadTask(0, new HttpSiginupTask(&service_, service_.user_id(), service_.token(), email, "password1"));
  ASSERT_TRUE(WaitFor("login"));  // signed in automatically after the sign-up
  EXPECT_EQ(recorder_.last_code, 0);
  EXPECT_FALSE(data_.account().social_uid.empty());
  EXPECT_EQ(data_.account().email, email);
  EXPECT_FALSE(data_.GetOAuthToken().empty());
  EXPECT_EQ(LoginData()["platform_uid"].asString(), email);
  EXPECT_EQ(LoginData()["social_uid"].asString(), data_.account().social_uid);

  recorder_.task_done = false;
  service_.StartStatusPoll();
  ASSERT_TRUE(WaitFor("status_done"));
  EXPECT_EQ(data_.account().max_bind_count, 3);
  EXPECT_FALSE(data_.IsVip());
  auto polls = lab_.JournalFor(kOAuthStatusPath);
  EXPECT_EQ(JournalHeader(polls.back(), "X-OAuth-Token"), data_.GetOAuthToken());

  // The session is alive: the check reports nothing.
  HttpLoginStatusQueryTask alive(&service_, data_.account().social_uid, email);
  EXPECT_TRUE(alive.Run());
  EXPECT_EQ(alive.result(), 1);

  PostThreadTask(0, new HttpLogoutTask(&service_, service_.user_id(), service_.token()));
  ASSERT_TRUE(WaitFor("logout"));
  EXPECT_EQ(recorder_.last_code, 0);
  EXPECT_TRUE(data_.account().social_uid.empty());
  EXPECT_TRUE(data_.GetOAuthToken().empty());
  // The key itself must be gone. Comparing its text would not show that, because a missing key
  // also reads as an empty string.
  EXPECT_FALSE(LoginData().isMember("platform_uid"));
  EXPECT_EQ(LoginData()["social_uid"].asString(), "");
}

TEST_F(Accounts, SignUpFailuresAndTheDeviceLimit) {
  service_.Start();
  ASSERT_TRUE(WaitFor("active"));
  const std::string email = "bob." + std::to_string(getpid()) + "@lab.test";
  PostThreadTask(0, new HttpSiginupTask(&service_, service_.user_id(), service_.token(), email, "password1"));
  ASSERT_TRUE(WaitFor("login"));
  PostThreadTask(0, new HttpSiginupTask(&service_, service_.user_id(), service_.token(), email, "password1"));
  // The first sign-up already left one "signup" call, so the refused one is the second.
  ASSERT_TRUE(WaitFor("signup", 2));
  EXPECT_EQ(recorder_.last_code, 10000);  // already registered: no automatic sign-in
  // The failure event is looked for in the lab's journal, not among the observer's calls, hence
  // the helper from testing_support, which the fixture's WaitFor would otherwise hide.
  ASSERT_TRUE(testing_support::WaitFor(
      [&] {
        for (const auto& e : lab_.JournalFor("//mms/analytics/v2/events")) {
          if (e["body"].asString().find("user_register_fail") != std::string::npos) return true;
        }
        return false;
      },
      10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(recorder_.Count("login"), 1u);

  SetLab(R"({"max_bind_count":1})");
  // The id plus one stands for a second device. The sign-up already holds the single place
  // allowed, so the right password still ends in 10204.
  PostThreadTask(0, new HttpLoginTask(&service_, service_.user_id() + 1, "", email, "password1"));
  ASSERT_TRUE(WaitFor("login", 2));
  EXPECT_EQ(recorder_.last_code, 10204);
  EXPECT_EQ(LoginData()["social_uid"].asString(), "");  // a failed attempt stores an empty session
  // Back on the first device's id, so the refusal comes from the password, 10003, and not from the
  // limit.
  PostThreadTask(0, new HttpLoginTask(&service_, service_.user_id(), "", email, "wrong-pass"));
  ASSERT_TRUE(WaitFor("login", 3));
  EXPECT_EQ(recorder_.last_code, 10003);
}

TEST_F(Accounts, ALostSessionSignsTheUserOutLocally) {
  service_.Start();
  ASSERT_TRUE(WaitFor("active"));
  const std::string email = "vip." + std::to_string(getpid()) + "@lab.test";
  PostThreadTask(0, new HttpSiginupTask(&service_, service_.user_id(), service_.token(), email, "password1"));
  ASSERT_TRUE(WaitFor("login"));
  service_.StartStatusPoll();
  ASSERT_TRUE(WaitFor("status_done"));
  EXPECT_TRUE(data_.IsVip());

  PostThreadTask(0, new HttpUserInfoQueryTask(&service_, service_.user_id(), service_.token()));
  ASSERT_TRUE(testing_support::WaitFor([&] { return lab_.JournalFor(kAccountStatusPath).size() == 1; }, 10000));
  ui_loop_.RunUntilIdle();
  EXPECT_EQ(recorder_.Count("vip_changed"), 0u);  // same status

  // Only the local token is replaced; the uid and email stay, so the check below still names the
  // right account and fails on the session alone.
  data_.SetOAuthToken("oauth-expired");  // the backend no longer knows this session
  PostThreadTask(0, new HttpLoginStatusQueryTask(&service_, data_.account().social_uid, email));
  ASSERT_TRUE(WaitFor("invalid"));
  EXPECT_EQ(recorder_.last_code, 255);
  // No logout task was posted: the invalid session by itself clears the account in memory and in
  // the stored file.
  EXPECT_TRUE(data_.account().social_uid.empty());
  EXPECT_EQ(LoginData()["social_uid"].asString(), "");
}

}  // namespace
