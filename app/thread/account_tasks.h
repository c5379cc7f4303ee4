/*
 * Declares the tasks that carry the user's account through sign-up, sign-in, status checks and
 * sign-out, and the one that loads the stored session. Each task is built with the values its
 * request or hand-over needs; Run then does the work and fills the result fields. The callback
 * reads those fields through the const accessors, which hold only initial values until Run has
 * stored its results. A session starts with the social_uid and task_id of a LoginAnswer, which
 * UserStatusTask takes to poll further.
 */
#pragma once

#include <string>

#include "app/thread/account_answer.h"
#include "app/thread/downloadtask.h"

// These paths have no scheme or host; RequestUrl joins them to the API host chosen at the time of
// the request, so each must begin with a slash.
inline constexpr char kSignupPath[] = "/mms/account/v2/oauth/signup";
inline constexpr char kLoginPath[] = "/mms/account/v2/oauth/login";
inline constexpr char kLogoutPath[] = "/mms/account/v2/oauth/logout";
inline constexpr char kOAuthStatusPath[] = "/mms/account/v2/oauth/status";
inline constexpr char kSessionPath[] = "/mms/account/v2/oauth/session";
inline constexpr char kAccountStatusPath[] = "/mms/account/v2/status";

// Sign-up with an e-mail address and a password.
class HttpSiginupTask : public HttpPostTask {
 public:
  HttpSiginupTask(TaskCallBack* callback, int user_id, const std::string& token, const std::string& email,
                  const std::string& password);
  bool Run() override;
  const wchar_t* GetTaskName() override { return L"UserSignupTask"; }

  // Refers into the task, so a callback that needs the answer after the task is deleted must copy
  // it.
  const AccountAnswer& answer() const { return answer_; }
  int curl_code() const { return curl_code_; }
  const std::string& email() const { return email_; }
  const std::string& password() const { return password_; }
  int user_id() const { return user_id_; }
  const std::string& token() const { return token_; }

 protected:
  // The last step of Run, here and in UserStatusTask; answer_ and curl_code_ have to be set before
  // it.
  bool Report();

  // Not owned: no class here deletes it, so it must stay valid until the task has been handed
  // over.
  TaskCallBack* callback_;
  int user_id_;
  std::string token_;
  std::string email_;
  std::string password_;
  AccountAnswer answer_;
  // Keeps this value until Post has run, which lets a reader tell a request not yet made from
  // curl's 0 for success.
  int curl_code_ = kNoTransferCode;
};

// Sign-in; stores the session in "ldata.dat" after every attempt.
class HttpLoginTask : public HttpPostTask {
 public:
  HttpLoginTask(TaskCallBack* callback, int user_id, const std::string& token, const std::string& email,
                const std::string& password);
  bool Run() override;
  const wchar_t* GetTaskName() override { return L"UserLoginTask"; }

  // Its default code is 255, so a task that has not run doesn't look like a successful sign-in.
  const LoginAnswer& answer() const { return answer_; }
  const std::string& email() const { return email_; }
  const std::string& password() const { return password_; }

 private:
  TaskCallBack* callback_;
  int user_id_;
  std::string token_;
  std::string email_;
  std::string password_;
  LoginAnswer answer_;
};

// Sign-out; success means the answer names a user id.
class HttpLogoutTask : public HttpPostTask {
 public:
  HttpLogoutTask(TaskCallBack* callback, int user_id, const std::string& token);
  bool Run() override;
  const wchar_t* GetTaskName() override { return L"UserLogoutTask"; }

  // Looks at the user id alone. A caller that wants to know whether the stored session was cleared
  // must check that code() is 0 as well.
  bool succeeded() const { return answer_user_id_ != 0; }
  int code() const { return code_; }

 private:
  TaskCallBack* callback_;
  int user_id_;
  std::string token_;
  int answer_user_id_ = 0;
  // Stays 255 when the answer is no JSON object; an object without an integer code sets it to 0.
  int code_ = 255;
};

// The OAuth status poll after sign-in; writes "vdata.dat".
class UserStatusTask : public HttpSiginupTask {
 public:
  // Passes an empty e-mail address and password to the base, so email() and password() are empty
  // on this task.
  UserStatusTask(TaskCallBack* callback, int user_id, const std::string& token, const std::string& social_uid,
                 const std::string& task_id);
  bool Run() override;
  const wchar_t* GetTaskName() override { return L"UserStatusTask"; }

 private:
  std::string social_uid_;
  std::string task_id_;
};

// The periodic login-state check; reports only when the session is gone.
class HttpLoginStatusQueryTask : public HttpPostTask {
 public:
  // Both strings only label the analytics event raised for an ended session; the request itself
  // carries neither.
  HttpLoginStatusQueryTask(TaskCallBack* callback, const std::string& social_uid, const std::string& email);
  bool Run() override;
  const wchar_t* GetTaskName() override { return L"UserLoginStatusQueryTask"; }
  // 0: no readable answer, 1: signed in, 255: signed out by the backend.
  int result() const { return result_; }

 private:
  TaskCallBack* callback_;
  std::string social_uid_;
  std::string email_;
  int result_ = 0;
};

// The periodic subscription status query.
class HttpUserInfoQueryTask : public HttpPostTask {
 public:
  HttpUserInfoQueryTask(TaskCallBack* callback, int user_id, const std::string& token);
  bool Run() override;
  const wchar_t* GetTaskName() override { return L"AllUserInfoQueryTask"; }
  // Read without the "task" part, so task_id and the other members of that part hold no news here.
  const AccountAnswer& answer() const { return answer_; }

 private:
  TaskCallBack* callback_;
  int user_id_;
  std::string token_;
  AccountAnswer answer_;
};

// Reads the stored sign-in data at start.
class HttpReadDataTask : public ThreadHelp::CThreadTaskBase {
 public:
  explicit HttpReadDataTask(TaskCallBack* callback) : callback_(callback) {}
  bool Run() override;
  const wchar_t* GetTaskName() override { return L"ReadDataTask"; }

  const std::string& social_uid() const { return social_uid_; }
  const std::string& task_id() const { return task_id_; }
  const std::string& platform_uid() const { return platform_uid_; }
  const std::string& cached_server_list() const { return cached_server_list_; }

 private:
  TaskCallBack* callback_;
  // Text of the saved server list, independent of the sign-in data: it can be filled while the
  // three strings below are empty.
  std::string cached_server_list_;
  std::string social_uid_;
  std::string task_id_;
  // The e-mail address of the last sign-in; empty after a sign-out, which stores no such member.
  std::string platform_uid_;
};

// The stored sign-in data: after a sign-in its three members, after a
// sign-out the two session members empty and no platform_uid.
void WriteLoginData(const std::string& social_uid, const std::string& task_id, const std::string* platform_uid);
