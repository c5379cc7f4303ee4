/*
 * Reports one connection attempt to the API host as a JSON text. Run picks the host, posts what
 * BuildBody makes, reduces the outcome to a result of 0 or 255 and hands the task to its callback.
 * ShouldResendReport then reads that result and the failure count. The count lives in the task, so
 * the limit on attempts holds only when the same object is run again.
 */
#include "app/thread/report_connect_task.h"

#include "app/cdatamgr.h"
#include "app/thread/api_host.h"
#include "platform/base/logging.h"
#include "platform/sys/locale.h"
#include "util/json_text.h"
#include "util/sysinfo.h"
#include "util/text.h"

HttpReportConnectTask::HttpReportConnectTask(int user_id, const std::string& token, const std::string& server,
                                             int conn_time_ms, int port, const std::string& protocol,
                                             const std::string& user_ip, bool vip, TaskCallBack* callback)
    : HttpRequestTask(user_id, token, std::string(), std::string(), callback),
      server_(server),
      conn_time_ms_(conn_time_ms),
      port_(port),
      protocol_(protocol),
      user_ip_(user_ip),
      vip_(vip) {}

// The port, the user id and the connection time go out as bare numbers, while is_vip is the quoted
// text "true" or "false".
std::string HttpReportConnectTask::BuildBody() const {
  const sys::LocaleInfo locale = sys::GetLocaleInfo();
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  return "{\"protocol\" : " + q(protocol_) + ",\"app_ver_name\" : " + q(util::ToNarrow(util::GetOwnVersionText())) +
         ",\"network_name\" : \"\",\"port\" : " + std::to_string(port_) +
         ",\"user_id\" : " + std::to_string(account_.user_id) + ",\"conn_time\" : " + std::to_string(conn_time_ms_) +
         ",\"app_package_name\" : \"Corvex_Win\",\"host\" : " + q(server_) +
         ",\"app_type\" : \"402\",\"log_type\" : \"ReportsConn\",\"os_lang\" : " + q(locale.LanguageCountry()) +
         ",\"country\" : " + q(locale.country) + ",\"user_ip\" : " + q(user_ip_) + ",\"token\" : " + q(account_.token) +
         ",\"is_vip\" : " + q(vip_ ? "true" : "false") + ",\"os\" : " + q(util::ToNarrow(util::GetOsVersionName())) +
         ",\"conn_sid\" : " + q(CDataMgr::CurrentConnectionId()) + ",\"network_type\" : \"\"}";
}

bool HttpReportConnectTask::Run() {
  host_ = GetApiHost(false);
  int code = kNoTransferCode;
  // The task may run again, and an earlier answer must not be parsed as this attempt's.
  response_.clear();
  PostRequest("https://" + host_ + kReportPath, BuildBody(), &code);
  Json::Value answer;
  // Success needs a transfer code of 0 and an answer that parses to a JSON object; the object's
  // members are not looked at.
  if (code != 0 || !ParseJsonText(response_, &answer) || !answer.isObject()) {
    ++failed_attempts_;
    result_ = 255;
  } else {
    result_ = 0;
  }
  LOG(INFO) << "UUID->" << attempt_id_ << " curl connection post Ret->" << code << " Server Report->" << response_;
  LOG(INFO) << "ReportConnect conn_time:" << conn_time_ms_ << " vpn host:" << server_;
  return ThreadHelp::HandOverTask(this, callback_);
}

bool ShouldResendReport(const HttpReportConnectTask& task) {
  // After the ninth failure 9 < 10 still asks for another run; the tenth failure makes the count
  // 10 and ends it.
  return task.result() == 255 && task.failed_attempts() < kMaxReportAttempts;
}
