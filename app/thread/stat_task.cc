/*
 * Sends a statistics beacon as a POST with an empty body, its data being in the URL. BuildUrl lays
 * the task's own parameters over the process-wide common ones and AppendQuery writes them out. Run
 * sends the request through libcurl, throws the answer away, notes whether the transfer worked and
 * hands the task to its callback.
 */
#include "app/thread/stat_task.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "app/app_settings.h"
#include "app/thread/api_host.h"
#include "app/thread/downloadtask.h"
#include "util/device_identity.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

constexpr long kBeaconTimeoutSeconds = 10;

struct BeaconBase {
  std::string url;
  std::map<std::string, std::string> common;
};

// The first caller fills the static object while concurrent callers wait. A channel set after that
// does not show up in "src" until the process restarts.
const BeaconBase& Base() {
  static const BeaconBase base = [] {
    BeaconBase b;
    b.url = "http://" + SelectApiHost() + "/mms/analytics/v1/stat?p=6&s=1&n=1";
    b.common["ver"] = util::ToNarrow(util::GetOsVersionName());
    b.common["mid"] = util::GetMachineId();
    b.common["ct"] = "0";
    b.common["rc"] = "beta";
    b.common["app_type"] = "402";
    const std::string& channel = AppSettings::Instance()->channel;
    if (!channel.empty()) b.common["src"] = channel;
    const std::string version = util::ToNarrow(util::GetOwnVersionText());
    if (!version.empty()) b.common["v"] = version;
    return b;
  }();
  return base;
}

// libcurl treats any count other than the one offered as a write error and ends the transfer, so
// the whole block is reported as taken.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

StatTask::StatTask(const std::string& item_id) { params_["item_id"] = item_id; }

StatTask::StatTask(const std::string& item_id, const std::string& key, const std::string& value) : StatTask(item_id) {
  params_[key] = value;
}

std::string EncodeQueryKey(const std::string& key) {
  // A space is "+" in a query.
  std::string out = util::PercentEncode(key, "-._~!$'()*,:@/? ");
  // The blank is in the list above so that it arrives here unencoded. A real plus sign is encoded
  // before this loop and stays distinct: "a b+c" becomes "a+b%2Bc".
  for (char& c : out) {
    if (c == ' ') c = '+';
  }
  return out;
}

std::string AppendQuery(const std::string& base, const std::map<std::string, std::string>& params) {
  std::string url = base;
  // Every parameter starts with "&", so the base must already hold "?" and a first parameter.
  for (const auto& [key, value] : params) url += "&" + EncodeQueryKey(key) + "=" + value;
  return url;
}

std::string StatTask::BuildUrl() {
  // An override URL is used whole; neither the common parameters nor the task's own are added to
  // it.
  if (!override_url_.empty()) return override_url_;
  const BeaconBase& base = Base();
  std::map<std::string, std::string> merged = base.common;
  // A fresh seed per beacon, as the reference client does.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // A number from 0 to 999999, set before the merge below so that a task's own "t" would replace
  // it.
  merged["t"] = std::to_string(std::rand() % 1000000);
  for (const auto& [key, value] : params_) merged[key] = value;  // the beacon's own win
  return AppendQuery(base.url, merged);
}

bool StatTask::Run() {
  const std::string url = BuildUrl();
  // Without a handle nothing is sent and success_ stays 0, but the task still reaches its
  // callback.
  if (const sys::CurlEasy curl; curl) {
    sys::CurlHeaders headers;
    for (const auto& [name, value] : headers_) headers.Add(name + ": " + value);
    ApplyCurlDefaults(curl);
    curl.Set(CURLOPT_URL, url.c_str());
    curl.Set(CURLOPT_POST, 1L);
    curl.Set(CURLOPT_POSTFIELDSIZE, 0L);
    // With no body pointer set, libcurl would ask its read callback for the data of a POST.
    curl.Set(CURLOPT_POSTFIELDS, "");
    curl.Set(CURLOPT_HTTPHEADER, headers.list());
    curl.Set(CURLOPT_WRITEFUNCTION, Discard);
    // Keeps libcurl from using signals for its timeouts, which does not work in a process with
    // several threads.
    curl.Set(CURLOPT_NOSIGNAL, 1L);
    curl.Set(CURLOPT_CONNECTTIMEOUT, kBeaconTimeoutSeconds);
    curl.Set(CURLOPT_TIMEOUT, kBeaconTimeoutSeconds);
    ApplyShutdownAbort(curl);
    success_ = curl.Perform() == CURLE_OK ? 1 : 0;
  }
  return ThreadHelp::HandOverTask(this, callback_);
}
