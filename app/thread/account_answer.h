#pragma once

#include <cstdint>
#include <string>

// What the account answers (sign-up, status poll, status query) carry.
struct AccountAnswer {
  bool is_object = false;
  int32_t code = 0;  // 255 when the answer is not a JSON object
  std::string product_id;
  int32_t status = 0;
  int64_t effective_at_ms = 0;
  int64_t expire_at_ms = 0;
  int32_t auto_renew_status = 0;
  std::string product_name;
  std::string task_id;
  int32_t task_status = 0;
  int32_t social_number = 0;
  std::string nickname;
  std::string avatar;
  std::string email;
  int32_t current_bind_count = 0;
  int32_t max_bind_count = 0;
  std::string oauth_token;
};

// Members are taken when present with the right type. The "task" part is
// read unless |with_task| is false; "code" only while the task status is 0.
AccountAnswer ReadAccountAnswer(const std::string& text, bool with_task = true);

// The sign-in answer: four root members.
struct LoginAnswer {
  int32_t code = 255;
  std::string social_uid;
  std::string task_id;
  std::string oauth_token;
};
LoginAnswer ReadLoginAnswer(const std::string& text);
