/*
 * Reads account and login replies from JSON into plain structs. Each field is taken on its own,
 * and one that is absent or of the wrong type keeps its default without spoiling the others. Only
 * text that is not a JSON object fails as a whole, which shows in the code.
 */
#include "app/thread/account_answer.h"

#include "util/json_text.h"

namespace {

// The object test comes first because JsonCpp does not allow a lookup by name on a string or
// number. An absent section reads as null and is skipped here, so callers need not check for it.
void Take(const Json::Value& v, const char* name, std::string* out) {
  if (v.isObject() && v[name].isString()) *out = v[name].asString();
}
// A number outside 32 bits is left out, not cut down: 3000000000 leaves |out| unchanged here,
// while the 64-bit form below accepts it.
void Take(const Json::Value& v, const char* name, int32_t* out) {
  if (v.isObject() && v[name].isInt()) *out = v[name].asInt();
}
void Take(const Json::Value& v, const char* name, int64_t* out) {
  if (v.isObject() && v[name].isInt64()) *out = v[name].asInt64();
}

}  // namespace

AccountAnswer ReadAccountAnswer(const std::string& text, bool with_task) {
  AccountAnswer a;
  Json::Value root;
  if (!ParseJsonText(text, &root) || !root.isObject()) {
    a.code = 255;
    return a;
  }
  a.is_object = true;
  const Json::Value& vip = root["vip"];
  Take(vip, "product_id", &a.product_id);
  Take(vip, "status", &a.status);
  Take(vip, "effective_at_ms", &a.effective_at_ms);
  Take(vip, "expire_at_ms", &a.expire_at_ms);
  Take(vip, "auto_renew_status", &a.auto_renew_status);
  Take(vip, "product_name", &a.product_name);
  if (with_task) {
    Take(root["task"], "task_id", &a.task_id);
    Take(root["task"], "task_status", &a.task_status);
  }
  const Json::Value& social = root["social"];
  Take(social, "uid", &a.social_number);
  Take(social, "nickname", &a.nickname);
  Take(social, "avatar", &a.avatar);
  Take(social, "email", &a.email);
  Take(social, "current_bind_count", &a.current_bind_count);
  Take(social, "max_bind_count", &a.max_bind_count);
  Take(social, "oauth_token", &a.oauth_token);
  // A non-zero task status keeps the reply's own code from being read, so |code| stays at its
  // default. Without |with_task| the status itself is still at its default here.
  if (a.task_status == 0) Take(root, "code", &a.code);
  return a;
}

LoginAnswer ReadLoginAnswer(const std::string& text) {
  LoginAnswer a;
  Json::Value root;
  if (!ParseJsonText(text, &root) || !root.isObject()) return a;
  // Set before the fields are read, so an object without a "code" counts as 0: "{}" gives 0,
  // {"code": 7} gives 7. Text that is not an object returns earlier with the struct's default.
  a.code = 0;
  Take(root, "social_uid", &a.social_uid);
  Take(root, "task_id", &a.task_id);
  Take(root, "code", &a.code);
  Take(root, "oauth_token", &a.oauth_token);
  return a;
}
