/*
 * Holds two lookups that run as worker tasks. HttpProxyIpLoadTask downloads the proxy address
 * list, stores it encrypted and passes it to ApiHosts(), with the stored copy as fallback.
 * CGetHostTask asks a lookup service for the public address. Both go through Get, which blocks for
 * one transfer, and both hand themselves over even when nothing was found.
 */
#include "app/thread/proxy_ip_task.h"

#include <chrono>
#include <thread>

#include "app/deploy_settings.h"
#include "app/thread/api_host.h"
#include "app/thread/data_file.h"
#include "app/thread/request_signing.h"
#include "util/cipher.h"
#include "util/json_text.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

constexpr long kTimeoutSeconds = 3;
// With 3 seconds per try and two pauses of 10 ms, the cached file is reached after about 9 seconds
// at worst.
constexpr int kAttempts = 3;
const wchar_t kCacheFile[] = L"proxyIp.dat";

// One GET with the common handle set-up; the libcurl code.
int Get(const std::string& url, bool backend_tls, std::string* body) {
  const sys::CurlEasy curl;
  if (!curl) return kNoTransferCode;
  ApplyCurlDefaults(curl);
  curl.Set(CURLOPT_URL, url.c_str());
  curl.Set(CURLOPT_WRITEFUNCTION, AppendToString);
  // The answer is appended, so callers pass an empty string.
  curl.Set(CURLOPT_WRITEDATA, body);
  curl.Set(CURLOPT_NOSIGNAL, 1L);
  curl.Set(CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
  curl.Set(CURLOPT_TIMEOUT, kTimeoutSeconds);
  if (backend_tls) ApplyBackendTls(curl);
  ApplyShutdownAbort(curl);
  int code = curl.Perform();
  return code;
}

}  // namespace

std::string ProxyIpListUrl(const std::string& config_host, const std::string& version) {
  return "https://" + config_host + "/windows/config/proxy_ip.json?appversion=" + version +
         "&packagename=Harbor&appvercode=14&system=win";
}

// No value means the text has the wrong shape; an empty vector means a valid list without any
// strings.
std::optional<std::vector<std::string>> ParseProxyIpList(const std::string& text) {
  Json::Value root;
  if (!ParseJsonText(text, &root) || !root.isObject()) return std::nullopt;
  const std::vector<std::string> names = root.getMemberNames();  // sorted
  // Takes the first name in sorted order, so "mac" would win over "win". For an empty object the
  // lookup of "win" yields null, and the next check rejects it.
  const Json::Value& tier = root[names.empty() ? std::string("win") : names.front()];
  if (!tier.isObject() || !tier["proxylist"].isArray()) return std::nullopt;
  std::vector<std::string> hosts;
  for (const auto& item : tier["proxylist"]) {
    if (item.isString()) hosts.push_back(item.asString());
  }
  return hosts;
}

std::optional<std::string> ParsePublicIp(const std::string& text) {
  Json::Value root;
  // The object test must come before root["query"], since JsonCpp does not allow a lookup by name
  // on an array or a plain value.
  if (!ParseJsonText(text, &root) || !root.isObject() || !root["query"].isString()) return std::nullopt;
  return root["query"].asString();
}

// Gives back the encrypted text for the cache file and leaves the plain, trimmed text in
// response_. When nothing arrives, response_ stays untouched.
std::string HttpProxyIpLoadTask::Download(const std::string& url) {
  std::string body;
  Get(url, /*backend_tls=*/true, &body);
  if (body.empty()) return std::string();
  response_ = TrimAnswer(body);
  return util::AesEncryptToBase64(body, GetDeploySettings().body_key);
}

bool HttpProxyIpLoadTask::Run() {
  const std::string url = ProxyIpListUrl(GetDeploySettings().config_host, util::ToNarrow(util::GetOwnVersionText()));
  std::string encrypted;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    encrypted = Download(url);
    if (!encrypted.empty()) break;
  }
  // Both are tested because an answer of line ends alone encrypts to something but trims to
  // nothing; the stored list is then kept and used.
  if (!encrypted.empty() && !response_.empty()) {
    WriteDataFile(encrypted, kCacheFile);
  } else {
    response_ = ReadDataFile(kCacheFile);
  }
  // A text that does not parse leaves the list in ApiHosts() as it was.
  if (auto hosts = ParseProxyIpList(response_)) ApiHosts()->SetProxyIpList(*hosts);
  return ThreadHelp::HandOverTask(this, callback_);
}

bool CGetHostTask::Run() {
  std::string body;
  // The lookup service speaks plain HTTP.
  int code = Get("http://" + GetDeploySettings().public_ip_service + "/json", false, &body);
  // An address is taken only from a completed transfer; otherwise public_ip_ keeps its value.
  if (code == 0 && !body.empty()) {
    if (auto ip = ParsePublicIp(body)) public_ip_ = *ip;
  }
  return ThreadHelp::HandOverTask(this, callback_);
}
