// The signed transport against the lab backend over loopback HTTPS.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <fstream>

#include "app/deploy_settings.h"
#include "app/thread/api_host.h"
#include "app/thread/downloadtask.h"
#include "app/thread/ping_host.h"
#include "platform/base/command_line.h"
#include "tests/test_support/connect_proxy.h"
#include "tests/test_support/lab_journal.h"
#include "tests/test_support/process_runner.h"
#include "tests/test_support/temp_dir.h"
#include "util/md5.h"

namespace {

using testing_support::JournalHeader;
using testing_support::LabBackend;

// Sends signed requests to the lab backend over HTTPS and compares two views of each: the transfer
// code and answer on the client's side, and the verdict, headers and body in the backend's
// journal. A send call returns the raw answer and sets the code, and TakeAnswer turns that raw
// answer into the response text. Faults set for a path make the backend answer badly, break off or
// stay silent. Several tests change settings or command-line switches that the whole process
// shares, and must do so before the request they are meant for.
const char kActivate[] = "/mms/account/v2/activate";
const char kServers[] = "/mms/serverlist/v2/servers_list";

class Transport : public testing_support::LabTest {
 protected:
  static std::string Url(const std::string& path, const std::string& host = "127.0.10.1") {
    return "https://" + host + path;
  }
};

Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

TEST_F(Transport, SignedPostIsVerifiedAndAnswered) {
  // Starts at a value that stands for no transfer, so a 0 below must have been set by the call.
  int code = kNoTransferCode;
  std::string response;
  std::string raw = TakeAnswer(SendSignedPost(Url(kActivate), "{\"app_uuid\":\"t1\"}", &code), &response);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(raw.empty());
  // A missing member reads as 0 in jsoncpp, so an answer without a user id fails here.
  EXPECT_GT(Parse(response)["user_id"].asInt(), 0);

  auto entries = lab_.JournalFor(kActivate);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["verdict"].asString(), "ok");
  EXPECT_EQ(entries[0]["body"].asString(), "{\"app_uuid\":\"t1\"}");
  EXPECT_EQ(JournalHeader(entries[0], "X-App-Package-Name"), "Corvex");
  // The digest is the MD5 of the plain JSON body, the same text the journal shows.
  EXPECT_EQ(JournalHeader(entries[0], "X-Request-Digest"), util::Md5Hex("{\"app_uuid\":\"t1\"}"));
  EXPECT_EQ(JournalHeader(entries[0], "User-Agent"), "Corvex/1.0.2.7(Windows)");
  EXPECT_EQ(JournalHeader(entries[0], "X-OAuth-Token"), "");
}

TEST_F(Transport, ShortHeaderSetIsVerifiedToo) {
  int code = kNoTransferCode;
  std::string response;
  // Sent to another loopback address than the default, so that local_addr below shows which host
  // was really reached.
  TakeAnswer(SendShortSignedPost(Url(kServers, "127.0.10.4"), "{\"country\" : \"DE\"}", &code), &response);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Parse(response).isMember("DEFAULT"));
  auto entries = lab_.JournalFor(kServers);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["verdict"].asString(), "ok");
  // The short header set carries the package name in lower case, unlike the full one.
  EXPECT_EQ(JournalHeader(entries[0], "X-App-Package-Name"), "corvex");
  EXPECT_EQ(entries[0]["local_addr"].asString(), "127.0.10.4");
}

TEST_F(Transport, BadAnswersGiveTheStatedOutcome) {
  struct Case {
    const char* fault;
    int code;
    bool raw_empty;
    std::string response;  // what the response member holds afterwards
  } cases[] = {
      {R"({"mode":"garbage"})", 0, false, ""},  // not Base64: empty plain text
      {R"({"mode":"non_json"})", 0, false, "<html>not json</html>"},
      {R"({"mode":"empty"})", 0, true, "untouched"},                       // empty answer: member left alone
      {R"({"mode":"http_error","status":503})", 0, false, "{\"code\":0"},  // the status plays no part
  };
  for (const auto& c : cases) {
    lab_.SetFault(kActivate, Parse(c.fault));
    int code = kNoTransferCode;
    // Reset for each case: if "untouched" is still there afterwards, TakeAnswer did not write to
    // it.
    std::string response = "untouched";
    std::string raw = TakeAnswer(SendSignedPost(Url(kActivate), "{\"app_uuid\":\"t2\"}", &code), &response);
    EXPECT_EQ(code, c.code) << c.fault;
    EXPECT_EQ(raw.empty(), c.raw_empty) << c.fault;
    EXPECT_EQ(response.substr(0, c.response.size()), c.response) << c.fault;
  }
}

TEST_F(Transport, TlsPeerIsCheckedAgainstTheDeploymentCa) {
  DeploySettings settings = GetDeploySettings();
  settings.backend_ca_file = "/etc/ssl/certs/ca-certificates.crt";  // does not know the lab CA
  SetDeploySettings(settings);
  int code = kNoTransferCode;
  std::string raw = SendSignedPost(Url(kActivate), "{}", &code);
  // The TLS handshake fails before any HTTP request is sent, which is why the journal stays empty.
  EXPECT_EQ(code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_TRUE(lab_.JournalFor(kActivate).empty());

  // The copy still names the wrong CA file, so success now comes from this switch alone.
  settings.verify_backend_tls = false;  // the deployment's switch for an unverifiable backend
  SetDeploySettings(settings);
  SendSignedPost(Url(kActivate), "{\"app_uuid\":\"t3\"}", &code);
  EXPECT_EQ(code, 0);
}

TEST_F(Transport, TamperedSignatureIsRejectedByTheBackend) {
  DeploySettings settings = GetDeploySettings();
  settings.sign_key = std::string(48, '0');  // the backend holds another key
  SetDeploySettings(settings);
  int code = kNoTransferCode;
  std::string response;
  TakeAnswer(SendSignedPost(Url(kActivate), "{\"app_uuid\":\"t4\"}", &code), &response);
  // The code tells only how the transfer went. The refusal travels inside a complete answer, as
  // the 403 in its JSON.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Parse(response)["code"].asInt(), 403);
  ASSERT_EQ(lab_.JournalFor(kActivate).size(), 1u);
  EXPECT_EQ(lab_.JournalFor(kActivate)[0]["verdict"].asString(), "bad signature");
}

TEST_F(Transport, DeadHostAndTimeOut) {
  int code = kNoTransferCode;
  EXPECT_TRUE(SendSignedPost(Url(kActivate, "127.0.10.99"), "{}", &code).empty());
  EXPECT_EQ(code, CURLE_COULDNT_CONNECT);

  lab_.SetFault(kActivate, Parse(R"({"mode":"close"})"));
  std::string partial = SendSignedPost(Url(kActivate), "{}", &code);
  EXPECT_NE(code, 0);  // the answer broke off

  lab_.SetFault(kActivate, Parse(R"({"mode":"no_answer"})"));
  // A steady clock, so that an adjustment of the system time cannot distort the measured wait.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(SendSignedPost(Url(kActivate), "{}", &code).empty());
  EXPECT_EQ(code, CURLE_OPERATION_TIMEDOUT);
  // The lower bound shows that a silent host is really waited for, and not given up early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(19));
}

TEST_F(Transport, BuiltinHostsAreRankedByRealPing) {
  ApiHostSelector selector(GetDeploySettings().builtin_api_hosts, PingHost, nullptr);
  std::string host = selector.GetApiHost(false);
  const auto& builtin = GetDeploySettings().builtin_api_hosts;
  EXPECT_NE(std::find(builtin.begin(), builtin.end(), host), builtin.end());
  for (const auto& [h, delay] : selector.ranked()) EXPECT_LT(delay, 1001) << h;
  // This selector was given no downloaded list; asking it for the next host yields the same
  // builtin one again, whereas a downloaded list is walked.
  EXPECT_EQ(selector.GetApiHost(true), host);
}

}  // namespace

namespace {

TEST_F(Transport, ShuttingDownAbortsATransferInFlight) {
  lab_.SetFault(kActivate, Parse(R"({"mode":"no_answer"})"));
  ThreadHelp::StartTaskWorkers();
  std::atomic<int> code{kNoTransferCode};
  struct Send : ThreadHelp::CThreadTaskBase {
    // Points at a local of the test, so the worker has to be finished before the test returns.
    std::atomic<int>* code;
    bool Run() override {
      // The send call needs a plain int; the shared atomic is then written once, when the outcome
      // is final.
      int c = kNoTransferCode;
      SendSignedPost(Url(kActivate), "{}", &c);
      *code = c;
      return true;
    }
    const wchar_t* GetTaskName() override { return L"Send"; }
  };
  auto* task = new Send;
  task->code = &code;
  PostThreadTask(0, task);
  // Stopping is tested only once the backend has the request; earlier, the task might not have
  // begun its transfer.
  ASSERT_TRUE(testing_support::WaitFor([&] { return !lab_.JournalFor(kActivate).empty(); }, 10000));
  ThreadHelp::StopTaskWorkers();  // returns once the transfer gave up
  // The code libcurl gives when one of the program's own callbacks tells it to stop.
  EXPECT_EQ(code, CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace

namespace {

TEST_F(Transport, ProxyAndFixedHostSwitches) {
  testing_support::ConnectProxy proxy;
  const std::string proxy_switch = "--curl-proxy=http://127.0.0.1:" + std::to_string(proxy.port());
  // The array borrows the text of proxy_switch, which therefore has to outlive Init.
  const char* argv[] = {"corvexvpn", proxy_switch.c_str(), "--vpn-proxy=127.0.10.5"};
  // The command line is shared by the process; it is cleared so that Init takes these arguments.
  base::CommandLine::Reset();
  base::CommandLine::Init(3, argv);

  EXPECT_EQ(GetApiHost(true), "127.0.10.5");
  EXPECT_EQ(GetApiHost(true), "127.0.10.5");  // whatever the lists hold
  int code = kNoTransferCode;
  std::string response;
  TakeAnswer(SendSignedPost(Url(kActivate, GetApiHost(false)), "{\"app_uuid\":\"t5\"}", &code), &response);
  // Cleared only after the transfer, which needs the proxy switch, and before later tests could
  // pick up either switch.
  base::CommandLine::Reset();

  EXPECT_EQ(code, 0);
  // The proxy sees the host and port of the tunnel, 443 being the default of https. This proves
  // the request did not go directly.
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.10.5:443"});
  auto entries = lab_.JournalFor(kActivate);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["local_addr"].asString(), "127.0.10.5");
  EXPECT_EQ(entries[0]["verdict"].asString(), "ok");
}

}  // namespace

namespace {

// The support tool sends the client's exact request from the install tree.
TEST_F(Transport, CorvexDataCall) {
  using testing_support::RunProgram;
  const std::string tool = CORVEX_DIST_DIR "/corvexdata";
  auto full = RunProgram({tool, "call", Url(kActivate), "{\"app_uuid\":\"t6\"}"});
  EXPECT_EQ(full.status, 0) << full.err;
  // The tool prints the transfer code on the first line and the decoded answer after it; the check
  // covers just the start, as the rest may vary.
  EXPECT_EQ(full.out.rfind("curl_code=0\n{\"code\":0,", 0), 0u) << full.out;
  auto short_set = RunProgram({tool, "call", "--short", Url(kServers), "{}"});
  EXPECT_NE(short_set.out.find("\"DEFAULT\""), std::string::npos) << short_set.out;
  ASSERT_EQ(lab_.JournalFor(kServers).size(), 1u);
  EXPECT_EQ(JournalHeader(lab_.JournalFor(kServers)[0], "X-App-Package-Name"), "corvex");

  // A deployment whose CA does not match: refused, unless verification is off.
  testing_support::ScopedTempDir temp;
  // The temporary stream closes here, so the tool finds a complete file.
  std::ofstream(temp.file("deploy.json")) << R"({"backend_ca_file":"/etc/ssl/certs/ca-certificates.crt"})";
  auto refused = RunProgram({tool, "--deploy", temp.file("deploy.json"), "call", Url(kActivate), "{}"});
  // 60 is the number of CURLE_PEER_FAILED_VERIFICATION, the same outcome as in the library test
  // above.
  EXPECT_EQ(refused.out.rfind("curl_code=60\n", 0), 0u) << refused.out;
  EXPECT_NE(refused.status, 0);
  // Same deployment file as before, so --insecure is the one thing that differs.
  auto insecure = RunProgram({tool, "--deploy", temp.file("deploy.json"), "call", "--insecure", Url(kActivate), "{}"});
  EXPECT_EQ(insecure.out.rfind("curl_code=0\n", 0), 0u) << insecure.out;
}

}  // namespace
