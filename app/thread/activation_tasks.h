#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/thread/account_record.h"
#include "app/thread/downloadtask.h"

inline constexpr char kActivatePath[] = "/mms/account/v2/activate";
inline constexpr char kServerListPath[] = "/mms/serverlist/v2/servers_list";
inline constexpr int kActivationAttempts = 5;

// Device activation at start; reports to the account service.
class HttpUserActive : public HttpPostTask {
 public:
  HttpUserActive(TaskCallBack* callback, int user_id, const std::string& token, const std::string& user_name,
                 const std::string& user_passwd);
  bool Run() override;
  const wchar_t* GetTaskName() override { return L"UserActiveTask"; }

  const AccountRecord& account() const { return account_; }
  const std::string& host() const { return host_; }
  void set_vpn_status(const std::string& status) { vpn_status_ = status; }

 private:
  bool Attempt();

  TaskCallBack* callback_;
  std::string host_;
  AccountRecord account_;
  std::string vpn_status_;
};

// The server-list download (activating first when no account is known);
// reports to the main window. Base of the connection report.
class HttpRequestTask : public ThreadHelp::CThreadTaskBase {
 public:
  HttpRequestTask(int user_id, const std::string& token, const std::string& user_name, const std::string& user_passwd,
                  TaskCallBack* callback);
  bool Run() override;
  const wchar_t* GetTaskName() override { return L"HttpPost"; }

  // The short-header signed POST; the decrypted answer goes to response().
  std::string PostRequest(const std::string& url, const std::string& body, int* code);

  const std::string& response() const { return response_; }
  const std::string& source() const { return source_; }
  const AccountRecord& account() const { return account_; }
  const std::string& host() const { return host_; }
  void set_vpn_status(const std::string& status) { vpn_status_ = status; }

 protected:
  std::string response_;
  TaskCallBack* callback_;
  std::string host_;
  AccountRecord account_;
  std::string source_;
  std::string vpn_status_;

 private:
  bool ReadStoredAccount();
  bool EmbeddedActivation();
};
