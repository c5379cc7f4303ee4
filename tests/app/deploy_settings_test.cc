/*
 * Checks how a JSON text is laid over the built-in deployment settings. Defaults() gives a
 * complete object, MergeJson changes the members it can use, and GetDeploySettings() returns the
 * process-wide copy that LoadDeploySettings fills from a file. A bad member costs only itself,
 * while a text that is no JSON object is refused as a whole.
 */
#include "app/deploy_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(DeploySettings, MembersOverrideDefaultsAndWrongTypesAreSkipped) {
  DeploySettings s = DeploySettings::Defaults();
  // Success means that the text was a JSON object, not that its members were all used: this one
  // has two wrong types and an unknown name and still returns true.
  ASSERT_TRUE(s.MergeJson(R"({
    "body_key": "00112233445566778899aabbccddeeff0011223344556677",
    "verify_backend_tls": "no",
    "builtin_api_hosts": ["10.1.1.1", 7],
    "vici_socket": "/run/test.vici",
    "unknown_member": 1
  })"));
  EXPECT_EQ(s.body_key, "00112233445566778899aabbccddeeff0011223344556677");
  EXPECT_TRUE(s.verify_backend_tls);                                             // wrong type: default
  EXPECT_EQ(s.builtin_api_hosts, DeploySettings::Defaults().builtin_api_hosts);  // ditto
  EXPECT_EQ(s.vici_socket, "/run/test.vici");
  EXPECT_EQ(s.sign_key, DeploySettings::Defaults().sign_key);
}

TEST(DeploySettings, DefaultsAreUsableAndGarbageChangesNothing) {
  DeploySettings s = DeploySettings::Defaults();
  EXPECT_EQ(s.body_key.size(), 48u);
  EXPECT_EQ(s.sign_key.size(), 48u);
  EXPECT_EQ(s.builtin_api_hosts.size(), 6u);
  EXPECT_EQ(s.ikev2_credential.size(), 24u);
  EXPECT_EQ(s.ikev2_user, "user1");
  // In order: empty text, an array instead of an object, a cut-off object, bytes that are not
  // UTF-8, and 5000 nested brackets, which a parser without a depth limit could answer with a
  // stack overflow.
  for (const std::string& bad : {std::string(), std::string("[1,2]"), std::string("{\"body_key\":"),
                                 std::string("\xff\xfe"), std::string(5000, '[')}) {
    DeploySettings t = DeploySettings::Defaults();
    EXPECT_FALSE(t.MergeJson(bad));
    EXPECT_EQ(t.body_key, s.body_key);
  }
  EXPECT_FALSE(LoadDeploySettings("/nonexistent/deploy.json"));
  // The failed load must leave the shared settings as they were. The comparison with the defaults
  // holds only if no earlier test in this process loaded other ones.
  EXPECT_EQ(GetDeploySettings().body_key, s.body_key);
}

// A V2Ray connection counts only once traffic passes: the check is on unless
// a deployment turns it off explicitly.
TEST(DeploySettings, TheV2rayCheckIsOnUnlessTurnedOff) {
  struct Case {
    const char* json;
    const char* url;
  } cases[] = {
      {"{}", "http://127.0.10.21/json"},
      {R"({"public_ip_service": "ip.example"})", "http://ip.example/json"},
      {R"({"public_ip_service": "ip.example", "v2ray_check_url": 5})", "http://ip.example/json"},
      {R"({"v2ray_check_url": "http://127.0.0.1/"})", "http://127.0.0.1/"},
      {R"({"v2ray_check_url": ""})", ""},
  };
  EXPECT_EQ(DeploySettings::Defaults().v2ray_check_url, "http://127.0.10.21/json");
  for (const auto& c : cases) {
    DeploySettings s = DeploySettings::Defaults();
    ASSERT_TRUE(s.MergeJson(c.json));
    EXPECT_EQ(s.v2ray_check_url, c.url) << c.json;
  }
}

}  // namespace
