// OpenVPN templates from the lab backend and the data directory's cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/app_settings.h"
#include "app/cdatamgr.h"
#include "app/deploy_settings.h"
#include "app/thread_impl.h"
#include "tests/test_support/lab_journal.h"
#include "util/cipher.h"
#include "util/md5.h"
#include "util/text.h"

namespace {

// Checks how CDataMgr gets OpenVPN templates: from a cache file in the data directory named by the
// template id, or else from the lab backend, whose journal shows whether it was asked. The bool
// passed with an id picks the tier that receives the text, true for vip_config and false for
// free_config. Tests pump the UI loop after a fetch before they read the text. The fixture removes
// the cache files of its three fixed ids around each test, because a leftover file would take the
// place of a download.
class Templates : public testing_support::LabTest {
 protected:
  void SetUp() override {
    LabTest::SetUp();
    for (const char* id : {"lab-free", "lab-vip", "lab-none"}) unlink(Cache(id).c_str());
  }
  void TearDown() override {
    for (const char* id : {"lab-free", "lab-vip", "lab-none"}) unlink(Cache(id).c_str());
    LabTest::TearDown();
  }
  static std::string Cache(const std::string& id) { return util::ToNarrow(GetDataDir()) + id; }
  size_t Requests(const std::string& id) { return lab_.JournalFor("/mms/config/v2/files/" + id).size(); }

  // Declared before the thread object, which holds a pointer to it and so has to be destroyed
  // first.
  base::MessageLoop ui_loop_{base::MessageLoop::Type::kUI};
  ThreadImpl ui_thread_{kUiThread, &ui_loop_};
  CDataMgr data_;
};

TEST_F(Templates, DownloadedOnceThenTakenFromTheCache) {
  data_.GetOvTemplateOnThread("lab-free", false);
  ui_loop_.RunUntilIdle();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(data_.free_config().template_text.rfind("client\n", 0), 0u);
  EXPECT_EQ(access(Cache("lab-free").c_str(), F_OK), 0);
  ASSERT_EQ(Requests("lab-free"), 1u);
  EXPECT_EQ(lab_.JournalFor("/mms/config/v2/files/lab-free")[0]["verdict"].asString(), "ok");

  // A new manager holds no text in memory, so the same text without a second request must come
  // from the file. The file is kept per id, and a download for the free tier serves the VIP tier
  // too.
  CDataMgr again;
  again.GetOvTemplateOnThread("lab-free", true);
  ui_loop_.RunUntilIdle();
  EXPECT_EQ(again.vip_config().template_text, data_.free_config().template_text);
  EXPECT_EQ(Requests("lab-free"), 1u);  // the cache served it
}

// The lab names a template in its lists by its name and a tag of its
// content, as a provider gives a changed template a new id: a client's cache
// (kept per id) never serves a template of another lab start's CA.
TEST_F(Templates, ATaggedIdIsServedWhileItsTagIsTheContents) {
  const std::string text = util::ReadFileText(std::string(std::getenv("CORVEX_LAB_STATE")) + "/templates/lab-free");
  ASSERT_FALSE(text.empty());
  // The tag is the first eight hex digits of the MD5 of the text: a digest starting with 1a2b3c4d
  // gives lab-free.1a2b3c4d.
  const std::string tagged = "lab-free." + util::Md5Hex(text).substr(0, 8);
  const std::string stale = "lab-free.00000000";
  // The fixture does not know these two ids, so the test clears their files itself.
  unlink(Cache(tagged).c_str());
  unlink(Cache(stale).c_str());
  data_.GetOvTemplateOnThread(stale, false);
  ui_loop_.RunUntilIdle();
  EXPECT_EQ(data_.free_config().template_text, "");
  EXPECT_EQ(Requests(stale), 1u);  // asked, and refused
  data_.GetOvTemplateOnThread(tagged, false);
  ui_loop_.RunUntilIdle();
  EXPECT_EQ(data_.free_config().template_text, text);
  unlink(Cache(tagged).c_str());
}

TEST_F(Templates, UnusableCacheIsFetchedAgain) {
  const std::string key = GetDeploySettings().body_key;
  // Two kinds of unusable file: one that decrypts to an error answer, and one that cannot be
  // decoded at all.
  for (const std::string& cached :
       {util::AesEncryptToBase64("{\"msg\":\"template withdrawn\"}", key), std::string("%% not base64 %%")}) {
    // Overwrites what the previous round's download left in the cache, and closes the file before
    // the fetch reads it.
    std::ofstream(Cache("lab-vip")) << cached;
    // Counted relative to the start of the round, as the journal keeps growing: 0 to 1, then 1 to
    // 2.
    const size_t before = Requests("lab-vip");
    data_.GetOvTemplateOnThread("lab-vip", true);
    ui_loop_.RunUntilIdle();
    EXPECT_EQ(Requests("lab-vip"), before + 1) << cached;
    EXPECT_NE(data_.vip_config().template_text.find("# VIP tier"), std::string::npos);
  }
}

TEST_F(Templates, ErrorAnswersAndUnsafeIdsChangeNothing) {
  // A known text in place beforehand shows that a failed fetch does not even clear it.
  data_.SetOvTemplate("previous", false);
  data_.GetOvTemplateOnThread("lab-none", false);  // the backend answers with "msg"
  ui_loop_.RunUntilIdle();
  EXPECT_EQ(data_.free_config().template_text, "previous");
  // The error answer is not cached, so it cannot be served as a template later.
  EXPECT_NE(access(Cache("lab-none").c_str(), F_OK), 0);
  EXPECT_EQ(Requests("lab-none"), 1u);

  for (const char* id : {"../lab-free", "a/b", "..", "", "x\\y"}) {
    data_.GetOvTemplateOnThread(id, false);
  }
  ui_loop_.RunUntilIdle();
  EXPECT_EQ(data_.free_config().template_text, "previous");
  // The whole journal is counted, not one path, so a request under an altered path would show as
  // well. The single entry is the one for lab-none.
  EXPECT_EQ(lab_.Journal().size(), 1u);  // none of them reached the backend
}

TEST_F(Templates, BothTiersFetchedTogetherOnTheIoThread) {
  // GetOvTemplate fetches on this thread, so it has to be running before the call.
  SubThread io(kIoThread);
  ASSERT_TRUE(io.Start());
  CDataMgr none;
  none.GetOvTemplate();  // no ids: nothing is posted or fetched

  data_.ParseServerList(R"({"D":{"servers":[],"vip_servers":[],
      "config":{"openvpn":{"prior_ports":{"template_id":"lab-free"}}},
      "vip_config":{"openvpn":{"prior_ports":{"template_id":"lab-vip"}}}}})");
  data_.GetOvTemplate();
  // Waits for both tiers, since either may arrive first, and gives up after 1000 rounds of 10 ms,
  // about ten seconds.
  for (int i = 0; i < 1000 && (data_.free_config().template_text.empty() || data_.vip_config().template_text.empty());
       ++i) {
    ui_loop_.RunUntilIdle();
    usleep(10 * 1000);
  }
  EXPECT_FALSE(data_.free_config().template_text.empty());
  EXPECT_NE(data_.vip_config().template_text.find("# VIP tier"), std::string::npos);
  // One request for each tier, and none from the manager without ids.
  EXPECT_EQ(lab_.Journal().size(), 2u);
}

TEST(TemplateChecks, ErrorAnswerAndIds) {
  EXPECT_TRUE(IsErrorAnswer(""));
  EXPECT_TRUE(IsErrorAnswer(R"({"code":1,"msg":"no"})"));
  // Here "msg" is a number; it takes a string to make an error answer.
  EXPECT_FALSE(IsErrorAnswer(R"({"code":1,"msg":2})"));
  EXPECT_FALSE(IsErrorAnswer(R"({"ok":true})"));  // JSON without msg is a template
  EXPECT_FALSE(IsErrorAnswer("client\ndev tun\n"));
  EXPECT_TRUE(IsSafeTemplateId("lab-free"));
  EXPECT_TRUE(IsSafeTemplateId("t.2024"));
  for (const char* bad : {"", ".", "..", "../x", "x/..", "a/b", "a\\b"}) EXPECT_FALSE(IsSafeTemplateId(bad)) << bad;
  // The explicit length keeps the zero byte inside the id; built from a plain literal, the string
  // would end after "a".
  EXPECT_FALSE(IsSafeTemplateId(std::string("a\0b", 3)));
}

}  // namespace
