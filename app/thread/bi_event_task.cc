/*
 * Turns one named event into a JSON upload and sends it from the worker that runs the task. The
 * constructor fixes the event's time and AddParam collects its parameters, but the body is built
 * only in Run, so it carries the application record as it stands at sending, not at queuing.
 * BuildBody gathers the record and the task's fields into an EventInput, and BuildEventBody works
 * from that input alone. Run hands the task over whatever the transfer's result was.
 */
#include "app/thread/bi_event_task.h"

#include <cstdio>

#include "app/deploy_settings.h"
#include "app/switches.h"
#include "app/thread/api_host.h"
#include "util/json_text.h"
#include "util/sysinfo.h"

namespace {

// An empty value leaves the member out instead of sending "". The members written without this
// helper, such as "user_id", are present even when empty.
void PutIfNotEmpty(Json::Value* object, const char* name, const std::string& value) {
  if (!value.empty()) (*object)[name] = value;
}

// The capital "Key" differs from the lower-case "key" of the app_info entry, so this helper cannot
// build that one.
Json::Value KeyValue(const std::string& key, const std::string& value) {
  Json::Value entry;
  entry["Key"] = key;
  entry["value"] = value;
  return entry;
}

}  // namespace

std::string BuildEventBody(const EventInput& in) {
  const ApplicationRecord& r = in.record;
  Json::Value event;
  Json::Value app_info;
  app_info["key"] = "version";
  app_info["value"] = r.app_ver_name;
  event["app_info"].append(app_info);
  event["app_name"] = r.app_name;
  event["app_type"] = r.app_type;
  event["country"] = r.country;
  Json::Value device;
  device["device_id"] = r.device_id;
  device["device_name"] = r.device_name;
  device["os"] = r.os;
  device["os_ver"] = r.os_ver;
  device["platform"] = r.platform;
  event["device"] = device;
  event["event_datetime"] = in.datetime;
  event["event_name"] = in.name;
  // Works on a copy because "sim_country" is added, replacing a parameter of that name from the
  // caller. The map also sorts the entries: "b" and "a" go out as a, b, sim_country.
  std::map<std::string, std::string> params = in.params;
  params["sim_country"] = r.country;
  event["event_params"] = Json::Value(Json::arrayValue);
  for (const auto& [key, value] : params) event["event_params"].append(KeyValue(key, value));
  event["event_timestamp"] = in.timestamp;
  event["ip"] = r.ip;
  event["language"] = r.language;
  event["user_id"] = r.user_id;
  std::map<std::string, std::string> properties = {{"actived_at", r.activated_at}};
  if (!r.channel.empty()) properties["channel"] = r.channel;
  event["user_properties"] = Json::Value(Json::arrayValue);
  for (const auto& [key, value] : properties) event["user_properties"].append(KeyValue(key, value));

  Json::Value body;
  PutIfNotEmpty(&body, "activated_at", r.activated_at);
  PutIfNotEmpty(&body, "app_package_name", r.app_package_name);
  PutIfNotEmpty(&body, "app_type", r.app_type);
  PutIfNotEmpty(&body, "app_ver_code", r.app_ver_code);
  PutIfNotEmpty(&body, "app_ver_name", r.app_ver_name);
  PutIfNotEmpty(&body, "campaign_id", r.campaign_id);
  body["events"].append(event);
  body["is_vip"] = in.vip ? "1" : "0";
  PutIfNotEmpty(&body, "media_source", r.media_source);
  body["non_organic"] = r.non_organic;
  PutIfNotEmpty(&body, "nonce", r.nonce);
  PutIfNotEmpty(&body, "remote_addr", r.remote_addr);
  body["user_id"] = r.user_id;
  PutIfNotEmpty(&body, "user_name", r.user_name);
  PutIfNotEmpty(&body, "user_passwd", r.user_passwd);
  return CompactJson(body) + "\n";
}

// Members are initialised in the order the class declares them, so timestamp_ must stay declared
// before datetime_, which parses it. Both then describe the same instant.
HttpBiDataEventTask::HttpBiDataEventTask(bool vip, const std::string& event_name, TaskCallBack* callback)
    : callback_(callback),
      vip_(vip),
      timestamp_(util::GetEpochMillisText()),
      datetime_(util::FormatLocalTime(std::stoll(timestamp_))),
      event_name_(event_name) {}

std::string HttpBiDataEventTask::BuildBody(bool for_trace) const {
  EventInput in;
  in.record = GetApplicationRecord();
  // Only this copy of the record changes. An empty password stays empty, so the trace omits the
  // member just as the sent body does.
  if (for_trace && !in.record.user_passwd.empty()) in.record.user_passwd = "(hidden)";
  in.vip = vip_;
  in.name = event_name_;
  in.timestamp = timestamp_;
  in.datetime = datetime_;
  in.params = params_;
  return BuildEventBody(in);
}

bool HttpBiDataEventTask::Run() {
  const std::string path = "//mms/analytics/v2/events";
  const std::string url = RequestUrl(g_enable_sandbox ? std::string() : GetApiHost(false), path,
                                     "https://" + GetDeploySettings().api_sandbox_host);
  const std::string body = BuildBody();
  if (g_enable_sandbox) std::fprintf(stderr, "corvex:%s\n", BuildBody(true).c_str());
  int code = kNoTransferCode;
  PostRequest(url, body, &code);
  return ThreadHelp::HandOverTask(this, callback_);
}
