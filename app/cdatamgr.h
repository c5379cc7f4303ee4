#pragma once

#include <cstdint>
#include <string>

// The signed-in user's account, written by the account service on the UI
// thread (the OAuth token is kept apart, under its own lock).
struct AccountState {
  std::string social_uid;
  std::string task_id;
  std::string product_id;
  std::string product_name;
  int32_t status = 0;  // subscription status; 1 = active
  int64_t expire_at_ms = 0;
  int64_t effective_at_ms = 0;
  int32_t auto_renew_status = 0;
  std::string nickname;
  std::string avatar;
  std::string email;
  std::string password;
  int32_t social_number = 0;
  int32_t max_bind_count = 0;
  int32_t current_bind_count = 0;
  std::string last_status_text;
};

// The data manager: the server catalogue and the account state the main
// window keeps. Its OAuth token is read by the transport on worker threads,
// so it lives under its own lock, and the transport can ask for it whether or
// not a data manager exists.
class CDataMgr {
 public:
  CDataMgr();
  ~CDataMgr();
  CDataMgr(const CDataMgr&) = delete;
  CDataMgr& operator=(const CDataMgr&) = delete;

  AccountState& account() { return account_; }
  const AccountState& account() const { return account_; }
  // An active subscription that has an expiry time.
  bool IsVip() const { return account_.status == 1 && account_.expire_at_ms > 0; }

  void SetOAuthToken(const std::string& token);
  std::string GetOAuthToken() const;

  // The connection id of the current attempt (written by the connection
  // controller, copied by the connection report).
  void SetConnectionId(const std::string& id);

  // The token and connection id of the live data manager; empty when there
  // is none.
  static std::string CurrentOAuthToken();
  static std::string CurrentConnectionId();

 private:
  AccountState account_;
};
