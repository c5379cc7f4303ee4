#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/thread_task.h"

class CDataMgr;

// The account service: receives every account task, applies the results to
// the data manager's account state on the UI thread and tells its observers.
class LoginService : public TaskCallBack {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnUserActive(int32_t /*user_id*/, const std::string& /*token*/, const std::string& /*user_name*/,
                              const std::string& /*user_passwd*/, uint8_t /*flag*/) {}
    virtual void OnSignup(const std::string& /*answer*/, int32_t /*code*/) {}
    virtual void OnLogin(const std::string& /*answer*/, int32_t /*code*/) {}
    virtual void OnLogout(const std::string& /*answer*/, int32_t /*code*/) {}
    virtual void OnStatus(bool /*task_done*/, const std::string& /*answer*/, bool /*vip_before*/, bool /*vip_after*/,
                          const std::string& /*email_before*/, const std::string& /*email_after*/) {}
    virtual void OnReadData() {}
    virtual void OnLoginStateInvalid(int32_t /*code*/) {}
    virtual void OnVipStatusChanged(int32_t /*code*/, int32_t /*new_status*/, int32_t /*old_status*/) {}
  };

  LoginService() = default;
  // Queues the two start-up tasks: reading the stored sign-in data, then the
  // device activation.
  void Start();

  // Worker thread: hands the task to the UI thread.
  void OnCallBack(ThreadHelp::CThreadTaskBase* task) override;
  // Queues an OAuth status poll for the current account.
  void StartStatusPoll();

  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);
  // The main window's data manager, which holds the account state; results
  // that arrive while there is none change only the device account.
  void SetDataManager(CDataMgr* data) { data_ = data; }

  int32_t user_id() const { return user_id_; }
  const std::string& token() const { return token_; }
  const std::string& user_name() const { return user_name_; }
  const std::string& user_passwd() const { return user_passwd_; }

  // UI thread: applies one finished task and deletes it.
  void OnTaskDone(OwnedTask task);

 private:
  std::vector<Observer*> observers_;
  int32_t user_id_ = 0;
  std::string token_;
  std::string user_name_;
  std::string user_passwd_;
  CDataMgr* data_ = nullptr;
};
