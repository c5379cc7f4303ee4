#pragma once

#include <map>
#include <string>

#include "app/thread/app_record.h"
#include "app/thread/downloadtask.h"

// One analytics event: a signed JSON POST to "//mms/analytics/v2/events".
class HttpBiDataEventTask : public HttpPostTask {
 public:
  HttpBiDataEventTask(bool vip, const std::string& event_name, TaskCallBack* callback = nullptr);

  void AddParam(const std::string& key, const std::string& value) { params_[key] = value; }
  bool Run() override;
  const wchar_t* GetTaskName() override { return L"AddWebEventsTask"; }

  // The body for the current application record; |for_trace| hides the
  // account's password, for the sandbox trace on standard error.
  std::string BuildBody(bool for_trace = false) const;

 private:
  std::map<std::string, std::string> params_;
  TaskCallBack* callback_;
  bool vip_;
  std::string timestamp_;
  std::string datetime_;
  std::string event_name_;
};

struct EventInput {
  ApplicationRecord record;
  bool vip = false;
  std::string name;
  std::string timestamp;  // milliseconds since 1970
  std::string datetime;   // local "%04d-%02d-%02d %02d:%02d:%02d"
  std::map<std::string, std::string> params;
};

// The event body: one compact JSON object, members in key order, members
// the table marks optional left out when empty, then a line feed.
std::string BuildEventBody(const EventInput& input);
