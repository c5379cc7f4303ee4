/*
 * Runs the account requests of the client and keeps their results in small encrypted files. A
 * request task builds a JSON body from the values it was constructed with, sends it through Post,
 * and then reads the answer from response_ into its own fields. Where a file is written, that
 * happens before the hand-over, so the callback finds the file and the task's fields already
 * settled. HttpReadDataTask sends nothing: it loads what earlier runs stored. The value Run
 * returns matters to the worker, so the result of HandOverTask is passed on unchanged.
 */
#include "app/thread/account_tasks.h"

#include <chrono>
#include <cstdio>

#include "app/deploy_settings.h"
#include "app/switches.h"
#include "app/thread/api_host.h"
#include "app/thread/data_file.h"
#include "app/thread/events.h"
#include "util/cipher.h"
#include "util/json_text.h"

namespace {

// Written by WriteLoginData and read back by HttpReadDataTask, so the member names on both sides
// must stay the same.
const wchar_t kLoginFile[] = L"ldata.dat";
const wchar_t kStatusFile[] = L"vdata.dat";
// Microseconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDeltaMicros = 11644473600LL * 1000000;

// Uses the cached API host and doesn't select a new one after a failure. The returned raw text is
// ignored by the tasks here; they read response_ instead. |code| receives the transfer's curl
// code, and the callers start it at kNoTransferCode so that it is defined before the request.
std::string Post(HttpPostTask* task, const char* path, const Json::Value& body, int* code) {
  const std::string url = RequestUrl(GetApiHost(false), path, "https://" + GetDeploySettings().account_sandbox_host);
  return task->PostRequest(url, CompactJson(body), code);
}

// Encrypts with the deployment's body_key, so a file written under one key can't be read under
// another.
void WriteEncrypted(const Json::Value& value, const wchar_t* name) {
  WriteDataFile(util::AesEncryptToBase64(CompactJson(value), GetDeploySettings().body_key), name);
}

// {token, user_id}: the device account's part of the account bodies.
Json::Value DeviceBody(int user_id, const std::string& token) {
  Json::Value body;
  body["token"] = token;
  body["user_id"] = user_id;
  return body;
}

// Sign-up and sign-in send the same members.
Json::Value CredentialsBody(int user_id, const std::string& token, const std::string& email,
                            const std::string& password) {
  Json::Value body = DeviceBody(user_id, token);
  body["platform_token"] = password;
  body["platform_type"] = "4";
  body["platform_uid"] = email;
  return body;
}

// "<kind>_succ" or "<kind>_fail" with the codes of a failure.
void RaiseOutcome(const std::string& kind, const std::string& email, int curl_code, int server_code) {
  // Success needs both codes to be 0. A sign-up that transfers well but brings back no JSON object
  // has curl code 0 and server code 255, so it raises "user_register_fail" with "0" and "255".
  if (curl_code != 0 || server_code != 0) {
    RaiseEvent(EventChannel::kAnalytics, kind + "_fail",
               {{"AccountInfo", email},
                {"CurlErrCode", std::to_string(curl_code)},
                {"ServerErrCode", std::to_string(server_code)}});
  } else {
    RaiseEvent(EventChannel::kAnalytics, kind + "_succ", {{"AccountInfo", email}});
  }
}

}  // namespace

void WriteLoginData(const std::string& social_uid, const std::string& task_id, const std::string* platform_uid) {
  Json::Value data;
  // A pointer rather than a string, so that sign-out can leave the member out altogether instead
  // of storing it empty.
  if (platform_uid) data["platform_uid"] = *platform_uid;
  data["social_uid"] = social_uid;
  data["task_id"] = task_id;
  WriteEncrypted(data, kLoginFile);
}

// ------------------------------------------------------------------ sign-up

HttpSiginupTask::HttpSiginupTask(TaskCallBack* callback, int user_id, const std::string& token,
                                 const std::string& email, const std::string& password)
    : callback_(callback), user_id_(user_id), token_(token), email_(email), password_(password) {}

// Shared with UserStatusTask, which replaces Run but ends the same way.
bool HttpSiginupTask::Report() { return ThreadHelp::HandOverTask(this, callback_); }

bool HttpSiginupTask::Run() {
  // The curl code goes into a member, not a local as in the other tasks, because the callback can
  // ask for it through curl_code().
  Post(this, kSignupPath, CredentialsBody(user_id_, token_, email_, password_), &curl_code_);
  answer_ = ReadAccountAnswer(response_);
  RaiseOutcome("user_register", email_, curl_code_, answer_.code);
  return Report();
}

// ------------------------------------------------------------------ sign-in

HttpLoginTask::HttpLoginTask(TaskCallBack* callback, int user_id, const std::string& token, const std::string& email,
                             const std::string& password)
    : callback_(callback), user_id_(user_id), token_(token), email_(email), password_(password) {}

bool HttpLoginTask::Run() {
  int code = kNoTransferCode;
  Post(this, kLoginPath, CredentialsBody(user_id_, token_, email_, password_), &code);
  answer_ = ReadLoginAnswer(response_);
  // The e-mail address is stored as platform_uid, the same name it has in the request body, and
  // HttpReadDataTask returns it under that name at the next start.
  WriteLoginData(answer_.social_uid, answer_.task_id, &email_);
  RaiseOutcome("user_login", email_, code, answer_.code);
  return ThreadHelp::HandOverTask(this, callback_);
}

// ----------------------------------------------------------------- sign-out

HttpLogoutTask::HttpLogoutTask(TaskCallBack* callback, int user_id, const std::string& token)
    : callback_(callback), user_id_(user_id), token_(token) {}

bool HttpLogoutTask::Run() {
  int curl_code = kNoTransferCode;
  Post(this, kLogoutPath, DeviceBody(user_id_, token_), &curl_code);
  Json::Value answer;
  // When the answer is no JSON object the fields keep their initial values, user id 0 and code
  // 255, so succeeded() is false and the stored session stays.
  if (ParseJsonText(response_, &answer) && answer.isObject()) {
    answer_user_id_ = answer["user_id"].isInt() ? answer["user_id"].asInt() : 0;
    code_ = answer["code"].isInt() ? answer["code"].asInt() : 0;
  }
  // Clearing the session needs both a user id and code 0. {"user_id":7} clears it, since a missing
  // code counts as 0; {"user_id":7,"code":3} makes succeeded() true but leaves the file alone.
  if (succeeded() && code_ == 0) WriteLoginData("", "", nullptr);
  return ThreadHelp::HandOverTask(this, callback_);
}

// -------------------------------------------------------------- status poll

UserStatusTask::UserStatusTask(TaskCallBack* callback, int user_id, const std::string& token,
                               const std::string& social_uid, const std::string& task_id)
    : HttpSiginupTask(callback, user_id, token, std::string(), std::string()),
      social_uid_(social_uid),
      task_id_(task_id) {}

bool UserStatusTask::Run() {
  // The session is identified by social_uid and task_id; the device token handed to the
  // constructor is not sent.
  Json::Value body;
  body["social_uid"] = social_uid_;
  body["task_id"] = task_id_;
  body["user_id"] = user_id_;
  Post(this, kOAuthStatusPath, body, &curl_code_);
  answer_ = ReadAccountAnswer(response_);
  // The wall clock counts from 1970, while the stored time counts microseconds from 1601. Adding
  // kEpochDeltaMicros converts it: the first moment of 1970 becomes 11644473600000000.
  const int64_t now_micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  Json::Value status;
  status["status"] = answer_.status;
  status["effective_at_ms"] = static_cast<int32_t>(answer_.effective_at_ms);
  // Stored as text, since the count is far beyond the range of a 32-bit JSON integer.
  status["current_time"] = std::to_string(now_micros + kEpochDeltaMicros);
  WriteEncrypted(status, kStatusFile);
  return Report();
}

// ------------------------------------------------------- login-state check

HttpLoginStatusQueryTask::HttpLoginStatusQueryTask(TaskCallBack* callback, const std::string& social_uid,
                                                   const std::string& email)
    : callback_(callback), social_uid_(social_uid), email_(email) {}

bool HttpLoginStatusQueryTask::Run() {
  int code = kNoTransferCode;
  // An explicit empty object makes the body "{}"; a default Json::Value would be written as
  // "null".
  Post(this, kSessionPath, Json::Value(Json::objectValue), &code);
  Json::Value answer;
  // A failed transfer or unreadable answer says nothing about the session, so it gives 0 and
  // leaves the stored data alone. Only a readable code of 400 or more signs the user out: 400
  // gives 255, while 399 or a missing code gives 1.
  if (!ParseJsonText(response_, &answer) || !answer.isObject()) {
    if (g_enable_sandbox) std::fprintf(stderr, "corvex:HttpLoginStatusQueryTask interface error\n");
    result_ = 0;
  } else if (answer["code"].isInt() && answer["code"].asInt() >= 400) {
    RaiseEvent(EventChannel::kAnalytics, "user_login_status_invaild",
               {{"SocialUID", social_uid_}, {"AccountInfo", email_}, {"ErrInfo", response_}});
    // Clears the file before the callback hears of it, so a restart at this point doesn't bring
    // back the ended session.
    WriteLoginData("", "", nullptr);
    result_ = 255;
  } else {
    result_ = 1;
  }
  if (result_ != 255) return true;  // nothing to report: the worker deletes the task
  return ThreadHelp::HandOverTask(this, callback_);
}

// ------------------------------------------------------------ status query

HttpUserInfoQueryTask::HttpUserInfoQueryTask(TaskCallBack* callback, int user_id, const std::string& token)
    : callback_(callback), user_id_(user_id), token_(token) {}

bool HttpUserInfoQueryTask::Run() {
  int code = kNoTransferCode;
  Post(this, kAccountStatusPath, DeviceBody(user_id_, token_), &code);
  // This query doesn't read the "task" part, so the task members of answer_ keep their defaults.
  answer_ = ReadAccountAnswer(response_, /*with_task=*/false);
  return ThreadHelp::HandOverTask(this, callback_);
}

// ---------------------------------------------------------------- read data

bool HttpReadDataTask::Run() {
  // The server list that HttpRequestTask saved from its last good download. It is handed on as
  // text, without parsing.
  cached_server_list_ = ReadDataFile(L"sdata.dat");
  Json::Value data;
  // A missing or unreadable file leaves the three strings empty, and the task is handed over all
  // the same, so the callback must take empty strings as not signed in.
  if (ParseJsonText(ReadDataFile(kLoginFile), &data) && data.isObject()) {
    if (data["social_uid"].isString()) social_uid_ = data["social_uid"].asString();
    if (data["task_id"].isString()) task_id_ = data["task_id"].asString();
    if (data["platform_uid"].isString()) platform_uid_ = data["platform_uid"].asString();
  }
  return ThreadHelp::HandOverTask(this, callback_);
}
