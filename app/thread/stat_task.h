#pragma once

#include <map>
#include <string>

#include "app/thread_task.h"

// The statistics beacon: an unsigned POST whose parameters travel in the
// query of "http://" + API host + "/mms/analytics/v1/stat?p=6&s=1&n=1".
class StatTask : public ThreadHelp::CThreadTaskBase {
 public:
  explicit StatTask(const std::string& item_id);
  StatTask(const std::string& item_id, const std::string& key, const std::string& value);

  void AddParam(const std::string& key, const std::string& value) { params_[key] = value; }
  void set_override_url(const std::string& url) { override_url_ = url; }
  void set_callback(TaskCallBack* callback) { callback_ = callback; }

  bool Run() override;
  const wchar_t* GetTaskName() override { return L"StatTask"; }

  // The URL this beacon is sent to (base URL and common parameters are fixed
  // at the first beacon of the process).
  std::string BuildUrl();
  bool succeeded() const { return success_ != 0; }

 private:
  std::string override_url_;
  std::map<std::string, std::string> params_;
  std::map<std::string, std::string> headers_;
  TaskCallBack* callback_ = nullptr;
  int success_ = 0;
};

// Percent-encoding of a query key: blank -> "+", "&+;=" encoded, other bytes
// outside RFC 3986's query characters as "%XX".
std::string EncodeQueryKey(const std::string& key);
// |base| followed by "&key=value" for each parameter in key order; values
// are inserted as they are.
std::string AppendQuery(const std::string& base, const std::map<std::string, std::string>& params);
