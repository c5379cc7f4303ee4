#pragma once

#include <string>

#include "app/thread/activation_tasks.h"

inline constexpr char kReportPath[] = "/mms/report/v2/connection";
inline constexpr int kMaxReportAttempts = 10;

// The report after each connection attempt; a failed one is sent again by
// the main window (see ShouldResendReport).
class HttpReportConnectTask : public HttpRequestTask {
 public:
  HttpReportConnectTask(int user_id, const std::string& token, const std::string& server, int conn_time_ms, int port,
                        const std::string& protocol, const std::string& user_ip, bool vip, TaskCallBack* callback);
  bool Run() override;
  const wchar_t* GetTaskName() override { return L"ReportConnectTask"; }

  std::string BuildBody() const;
  int failed_attempts() const { return failed_attempts_; }
  int result() const { return result_; }
  void set_attempt_id(const std::string& id) { attempt_id_ = id; }

 private:
  int failed_attempts_ = 0;
  std::string server_;
  int conn_time_ms_;
  int port_;
  std::string protocol_;
  std::string user_ip_;
  std::string attempt_id_;
  bool vip_;
  int result_ = 255;
};

// The main window's rule for a finished report: send it again while it
// failed and fewer than ten attempts were made.
bool ShouldResendReport(const HttpReportConnectTask& task);
