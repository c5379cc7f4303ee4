#include "app/deploy_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(DeploySettings, MembersOverrideDefaultsAndWrongTypesAreSkipped) {
  DeploySettings s = DeploySettings::Defaults();
  ASSERT_TRUE(s.MergeJson(R"({
    "body_key": "00112233445566778899aabbccddeeff0011223344556677",
    "verify_backend_tls": "no",
    "builtin_api_hosts": ["10.1.1.1", 7],
    "vici_socket": "/run/test.vici",
    "unknown_member": 1
  })"));
  EXPECT_EQ(s.body_key, "00112233445566778899aabbccddeeff0011223344556677");
  EXPECT_TRUE(s.verify_backend_tls);                                       // wrong type: default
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
  for (const std::string& bad : {std::string(), std::string("[1,2]"), std::string("{\"body_key\":"),
                                 std::string("\xff\xfe"), std::string(5000, '[')}) {
    DeploySettings t = DeploySettings::Defaults();
    EXPECT_FALSE(t.MergeJson(bad));
    EXPECT_EQ(t.body_key, s.body_key);
  }
  EXPECT_FALSE(LoadDeploySettings("/nonexistent/deploy.json"));
  EXPECT_EQ(GetDeploySettings().body_key, s.body_key);
}

}  // namespace
