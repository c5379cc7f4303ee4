/*
 * Gets the device an account and then downloads the server list with it. Both tasks look for a
 * known account first, then for the stored one, and only then ask the service, trying up to
 * kActivationAttempts times and selecting another host after each failure. PostRequest returns the
 * raw answer, which goes to the data file as received, and leaves the decrypted text in response_
 * for parsing. A user_id other than 0 is the sign of an activated device throughout. Both tasks
 * are handed over on failure too, so the receiver must check what they carry.
 */
#include "app/thread/activation_tasks.h"

#include <chrono>
#include <thread>

#include "app/crash_module.h"
#include "app/deploy_settings.h"
#include "app/switches.h"
#include "app/thread/api_host.h"
#include "app/thread/app_record.h"
#include "app/thread/data_file.h"
#include "app/thread/events.h"
#include "platform/base/logging.h"
#include "platform/sys/locale.h"
#include "platform/sys/ticks.h"
#include "util/device_identity.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

// Shared by both tasks: an account stored by one spares the other its activation request.
const wchar_t kAccountFile[] = L"udata.dat";
// Also read by HttpReadDataTask, which spells the name out itself, so a change here must be made
// there too.
const wchar_t kServerListFile[] = L"sdata.dat";

struct LocaleTexts {
  std::string country, os_lang;
};

LocaleTexts Locale() {
  sys::LocaleInfo info = sys::GetLocaleInfo();
  return {info.country, info.LanguageCountry()};
}

std::string OsVersionName() { return util::ToNarrow(util::GetOsVersionName()); }

}  // namespace

// ---------------------------------------------------------------- activation

HttpUserActive::HttpUserActive(TaskCallBack* callback, int user_id, const std::string& token,
                               const std::string& user_name, const std::string& user_passwd)
    : callback_(callback), account_{user_id, token, user_name, user_passwd} {}

// Returns true once a user id is known, from the constructor, the file or the service, in that
// order.
bool HttpUserActive::Attempt() {
  if (account_.user_id != 0) return true;
  // Read again on every attempt, so an account that another task stored in the meantime ends the
  // retries without a request.
  ParseAccountRecord(ReadDataFile(kAccountFile), &account_);
  response_.clear();
  if (account_.user_id != 0) return true;

  const uint32_t start = sys::GetTickCount();
  RaiseEvent(EventChannel::kStat, "vpn_1_active_start");
  RaiseEvent(EventChannel::kStat, "api_start",
             {{"item_name", ""}, {"vpn_status", vpn_status_}, {"api_name", kActivatePath}});
  const std::string url = RequestUrl(host_, kActivatePath, "https://" + GetDeploySettings().account_sandbox_host);
  const LocaleTexts locale = Locale();
  int code = kNoTransferCode;
  const std::string raw = PostRequest(
      url, ActivationBodyDictionary(util::GetMachineId(), OsVersionName(), locale.country, locale.os_lang), &code);
  // An empty answer must not replace an account file that may still be good.
  if (!raw.empty()) WriteDataFile(raw, kAccountFile);
  ParseAccountRecord(response_, &account_);
  // An attempt that ended quickly is followed by a pause before the next.
  if (sys::GetTickCount() - start < 2000 && !ThreadHelp::ShuttingDown()) {
    // An attempt that fails after 300 ms waits a second, while one that took 2500 ms has already
    // spaced the requests. A quick success pauses as well, because the result is not looked at
    // until afterwards.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const bool ok = account_.user_id != 0;
  if (!ok) LOG(INFO) << "User Active failed:" << code << "  mid:" << util::GetMachineId();
  response_.clear();
  return ok;
}

bool HttpUserActive::Run() {
  host_ = GetApiHost(false);
  for (int attempt = 0; attempt < kActivationAttempts; ++attempt) {
    if (Attempt() || ThreadHelp::ShuttingDown()) break;
    // Reached only after a failed attempt. The refresh also replaces the cached host, so tasks
    // that later call GetApiHost(false) start from the new one.
    host_ = GetApiHost(true);
  }
  return ThreadHelp::HandOverTask(this, callback_);
}

// --------------------------------------------------------------- server list

HttpRequestTask::HttpRequestTask(int user_id, const std::string& token, const std::string& user_name,
                                 const std::string& user_passwd, TaskCallBack* callback)
    : callback_(callback), account_{user_id, token, user_name, user_passwd} {}

// Callers need both results: the returned raw text to store and response_ to parse.
std::string HttpRequestTask::PostRequest(const std::string& url, const std::string& body, int* code) {
  return TakeAnswer(SendShortSignedPost(url, body, code), &response_);
}

// True means the file held a JSON object, not that it named a user id; Run therefore goes on to
// test user_id itself.
bool HttpRequestTask::ReadStoredAccount() {
  bool parsed = ParseAccountRecord(ReadDataFile(kAccountFile), &account_);
  // Copies the account into the shared application record, as a fresh activation does below.
  if (parsed) SetRecordAccount(account_.user_id, account_.user_name, account_.user_passwd);
  response_.clear();
  return parsed;
}

bool HttpRequestTask::EmbeddedActivation() {
  if (account_.user_id != 0) return true;
  // Built once per attempt, so the start event and the result event name the same host.
  const EventParams api = {{"proxy", host_}, {"vpn_status", vpn_status_}, {"api_name", kActivatePath}};
  RaiseEvent(EventChannel::kBoth, "vpn_1_active_start");
  RaiseEvent(EventChannel::kBoth, "api_start", api);
  const LocaleTexts locale = Locale();
  int code = kNoTransferCode;
  const std::string raw = PostRequest(
      "https://" + host_ + kActivatePath,
      ActivationBodyConcatenated(util::GetMachineId(), OsVersionName(), locale.country, locale.os_lang), &code);
  WriteDataFile(raw, kAccountFile);
  const bool parsed = ParseAccountRecord(response_, &account_);
  if (parsed) SetRecordAccount(account_.user_id, account_.user_name, account_.user_passwd);
  // The events tell whether the answer was a JSON object, while the return value asks for a user
  // id. An object without one raises "api_succeed" and still leads to another attempt.
  RaiseEvent(EventChannel::kBoth, parsed ? "api_succeed" : "api_fail", api);
  const std::string outcome = parsed ? "vpn_1_active_succ" : "vpn_1_active_fail";
  RaiseEvent(EventChannel::kStat, outcome);
  RaiseEvent(EventChannel::kAnalytics, outcome, {{"CURL_code", std::to_string(code)}});
  // Keeps the activation answer from being taken for a server list later in Run.
  response_.clear();
  return account_.user_id != 0;
}

bool HttpRequestTask::Run() {
  host_ = GetApiHost(false);
  // Puts the chosen host into crash reports; it is set once, before any retry can change host_.
  crash_module::SetExtraData(L"best-ip", util::ToWide(host_));
  if (account_.user_id == 0) ReadStoredAccount();
  for (int attempt = 0; attempt < kActivationAttempts; ++attempt) {
    if (EmbeddedActivation() || ThreadHelp::ShuttingDown()) break;
    host_ = GetApiHost(true);
  }

  // Built after the loop because a retry may have moved host_ to another host.
  const EventParams api = {{"proxy", host_}, {"vpn_status", vpn_status_}, {"api_name", kServerListPath}};
  RaiseEvent(EventChannel::kBoth, "vpn_2_get_server_list_from_api_start");
  RaiseEvent(EventChannel::kBoth, "api_start", api);

  const LocaleTexts locale = Locale();
  std::string country = locale.country;
  // A set g_strServerListName takes the place of the system's country in the request; os_lang
  // still comes from the system.
  if (!g_strServerListName.empty()) {
    country = g_strServerListName;
    LOG(INFO) << "country:g_strServerListName=" << g_strServerListName;
  }
  // user_id goes in as a bare number, for example "user_id" : 42. After a failed activation it is
  // 0, and the request is sent all the same.
  const std::string body = "{\"country\" : \"" + country + "\",\"os_lang\" : \"" + locale.os_lang +
                           "\",\"user_id\" : " + std::to_string(account_.user_id) +
                           ",\"app_type\" : \"402\",\"imsi\" : \"" + util::GetMachineId() + "\"}";
  int code = kNoTransferCode;
  response_.clear();
  const std::string raw = PostRequest("https://" + host_ + kServerListPath, body, &code);
  if (!g_strServerListName.empty()) LOG(INFO) << "country:g_strServerListName=" << g_strServerListName;

  // Both texts must be present: a raw answer that yields no decrypted text is treated as a
  // failure, so it can't overwrite the last good list.
  if (!raw.empty() && !response_.empty()) {
    WriteDataFile(raw, kServerListFile);
    source_ = "api";
    RaiseEvent(EventChannel::kBoth, "api_succeed", api);
  } else {
    // Falls back to the list of an earlier download; response_ stays empty if there is none, and
    // source_ still says "cache".
    response_ = ReadDataFile(kServerListFile);
    source_ = "cache";
    RaiseEvent(EventChannel::kBoth, "api_fail", api);
  }
  // Tells whether a list is at hand from either source, so a failed download with a usable cache
  // raises "api_fail" and then the success event.
  RaiseEvent(EventChannel::kBoth,
             response_.empty() ? "vpn_2_get_server_list_from_api_fail" : "vpn_2_get_server_list_from_api_success");
  return ThreadHelp::HandOverTask(this, callback_);
}
