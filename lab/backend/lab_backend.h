#pragma once

#include <json/json.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace lab {

struct LabConfig {
  std::string body_key;
  std::string sign_key;
  std::string state_dir;      // journal.jsonl, faults.json, devices.json
  std::string servers_file;   // the server list served to every client
  std::string templates_dir;  // OpenVPN templates, one file per template id
};

struct LabRequest {
  std::string local_addr;
  std::string method;
  std::string path;
  std::string query;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
};

struct LabAnswer {
  // kClose sends part of the answer and then drops the connection.
  enum class Action { kAnswer, kNoAnswer, kClose };
  Action action = Action::kAnswer;
  int status = 200;
  std::string body;
  int delay_ms = 0;
};

// The reference backend: checks every signed request, answers the API and
// records each request in a JSON-lines journal. The HTTP layer feeds it.
class Backend {
 public:
  explicit Backend(LabConfig config);
  LabAnswer Handle(const LabRequest& request);

 private:
  // The fault for |path| from faults.json, counting its uses.
  Json::Value TakeFault(const std::string& path);
  // Empty when the headers carry a valid digest and signature of |plain|.
  std::string CheckSignature(const LabRequest& request, const std::string& plain);
  Json::Value Activate(const Json::Value& body);
  Json::Value ServerList();
  // Accounts: sign-up, sign-in with a task the status poll completes, the
  // session check, sign-out and the status query.
  Json::Value Signup(const Json::Value& body);
  Json::Value Login(const Json::Value& body);
  Json::Value OAuthStatus(const Json::Value& body);
  Json::Value Session(const std::string& oauth_token);
  Json::Value Logout(const Json::Value& body, const std::string& oauth_token);
  Json::Value AccountStatus(const std::string& oauth_token);
  Json::Value AccountView(const std::string& email, const std::string& oauth_token);
  int LabSetting(const char* name, int fallback);
  void Journal(const LabRequest& request, const std::string& plain, const LabAnswer& answer,
               const std::string& plain_answer, const std::string& verdict);

  const LabConfig config_;
  std::mutex mutex_;
  struct Account {
    std::string password;
    int uid = 0;
    std::set<int> bound_devices;
  };
  struct LoginTask {
    std::string email;
    std::string oauth_token;
    int polls = 0;
  };
  std::map<std::string, Account> accounts_;       // by e-mail
  std::map<std::string, std::string> sessions_;   // OAuth token -> e-mail
  std::map<std::string, LoginTask> login_tasks_;  // task id -> task
  int next_id_ = 1;
  std::string faults_text_;
  std::map<std::string, int> fault_uses_;
};

}  // namespace lab
