#pragma once

#include <json/json.h>

#include <map>
#include <mutex>
#include <string>

namespace lab {

struct LabConfig {
  std::string body_key;
  std::string sign_key;
  std::string state_dir;     // journal.jsonl, faults.json, devices.json
  std::string servers_file;  // the server list served to every client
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
  enum class Action { kAnswer, kNoAnswer };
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
  void Journal(const LabRequest& request, const std::string& plain, const LabAnswer& answer,
               const std::string& plain_answer, const std::string& verdict);

  const LabConfig config_;
  std::mutex mutex_;
  std::string faults_text_;
  std::map<std::string, int> fault_uses_;
};

}  // namespace lab
