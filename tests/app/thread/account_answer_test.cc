/*
 * Checks the readers that flatten the backend's JSON answers into plain structs. A member that is
 * absent or of the wrong type leaves its field at zero, while text that is no JSON object yields
 * code 255.
 */
#include "app/thread/account_answer.h"

#include <gtest/gtest.h>

namespace {

TEST(AccountAnswer, ReadsWhatIsThereWithTheRightType) {
  AccountAnswer a = ReadAccountAnswer(R"({"code":0,
    "vip":{"product_id":"p1","status":1,"effective_at_ms":1700000000000,"expire_at_ms":1800000000000,
           "auto_renew_status":1,"product_name":"Monthly"},
    "task":{"task_id":"t1","task_status":1},
    "social":{"uid":9,"nickname":"ann","avatar":"","email":"a@b.c","current_bind_count":1,
              "max_bind_count":3,"oauth_token":"tok"}})");
  EXPECT_TRUE(a.is_object);
  EXPECT_EQ(a.expire_at_ms, 1800000000000);
  EXPECT_EQ(a.task_status, 1);
  EXPECT_EQ(a.email, "a@b.c");
  EXPECT_EQ(a.oauth_token, "tok");

  // Types are not converted: the string "1" does not become the number 1, and an array in place of
  // "social" does not spoil the rest.
  AccountAnswer typed = ReadAccountAnswer(R"({"vip":{"status":"1","expire_at_ms":"x"},"social":[],"code":"7"})");
  EXPECT_EQ(typed.status, 0);
  EXPECT_EQ(typed.expire_at_ms, 0);
  EXPECT_EQ(typed.code, 0);
}

// By default a task_status of 2 turns code 1 into 0, while status 0 lets it through. Passing false
// as second argument keeps the code as sent.
TEST(AccountAnswer, CodeOnlyWhileTheTaskIsOpen) {
  EXPECT_EQ(ReadAccountAnswer(R"({"code":1,"task":{"task_status":2}})").code, 0);
  EXPECT_EQ(ReadAccountAnswer(R"({"code":1,"task":{"task_status":0}})").code, 1);
  EXPECT_EQ(ReadAccountAnswer(R"({"code":1,"task":{"task_status":2}})", false).code, 1);
  EXPECT_EQ(ReadAccountAnswer("not json").code, 255);
  EXPECT_EQ(ReadAccountAnswer("[1]").code, 255);
}

TEST(AccountAnswer, LoginAnswer) {
  LoginAnswer a = ReadLoginAnswer(R"({"code":0,"social_uid":"s","task_id":"t","oauth_token":"o"})");
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.social_uid, "s");
  EXPECT_EQ(ReadLoginAnswer("").code, 255);
  EXPECT_EQ(ReadLoginAnswer(R"({"code":10204})").code, 10204);
}

}  // namespace
