/*
 * Sends signed, encrypted POSTs to the backend and decrypts what comes back. Both send functions
 * end in Perform, which signs the plain body, encrypts it and runs one blocking libcurl transfer;
 * TakeAnswer then trims and decrypts the answer with the same body key. HttpPostTask::PostRequest
 * joins the two steps and keeps the plain text in response_. The Apply functions and
 * AppendToString set up a handle piece by piece, so other requests can share them.
 */
#include "app/thread/downloadtask.h"

#include <atomic>
#include <cstdio>

#include "app/cdatamgr.h"
#include "app/deploy_settings.h"
#include "app/switches.h"
#include "platform/base/command_line.h"
#include "platform/base/logging.h"
#include "platform/sys/locale.h"
#include "platform/sys/ticks.h"
#include "util/cipher.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

// Used for connecting and for the whole transfer. The second limit includes the first, so a
// request takes about 20 seconds at most, not 40.
constexpr long kTimeoutSeconds = 20;

std::string VersionName() { return util::ToNarrow(util::GetOwnVersionText()); }

std::string Perform(HeaderSet set, const std::string& url, const std::string& body, int* code) {
  const DeploySettings& deploy = GetDeploySettings();
  SigningInput input;
  input.body = body;
  input.nonce = sys::GetTickCount();
  input.version = VersionName();
  input.body_key = deploy.body_key;
  input.sign_key = deploy.sign_key;
  if (set == HeaderSet::kFull) {
    input.country = sys::GetLocaleInfo().country;
    input.oauth_token = CDataMgr::CurrentOAuthToken();
  }
  // Must outlive the transfer, because libcurl keeps a pointer to the header list and does not
  // copy it.
  sys::CurlHeaders header_lines;
  for (const auto& [name, value] : BuildSignedHeaders(set, input)) {
    // libcurl drops "Name: " with nothing after it; "Name;" sends it empty.
    header_lines.Add(value.empty() ? name + ";" : name + ": " + value);
  }
  // The headers were built from the plain body, while only this encrypted form is sent.
  // CURLOPT_POSTFIELDS does not copy either, so the string has to live until Perform returns.
  const std::string payload = util::AesEncryptToBase64(body, deploy.body_key);

  const sys::CurlEasy curl;
  if (!curl) return std::string();
  std::string response;
  ApplyCurlDefaults(curl);
  curl.Set(CURLOPT_URL, url.c_str());
  curl.Set(CURLOPT_POST, 1L);
  curl.Set(CURLOPT_HTTPHEADER, header_lines.list());
  curl.Set(CURLOPT_POSTFIELDS, payload.c_str());
  curl.Set(CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  curl.Set(CURLOPT_WRITEFUNCTION, AppendToString);
  curl.Set(CURLOPT_WRITEDATA, &response);
  // Keeps libcurl from using signals for its time-outs, which is needed when transfers run on
  // several threads.
  curl.Set(CURLOPT_NOSIGNAL, 1L);
  curl.Set(CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
  curl.Set(CURLOPT_TIMEOUT, kTimeoutSeconds);
  ApplyBackendTls(curl);
  ApplyShutdownAbort(curl);
  *code = curl.Perform();
  return response;
}

}  // namespace

size_t AppendToString(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<std::string*>(user);
  // Checked before appending, so the string never grows past the limit; exactly 8388608 bytes
  // still pass. With 8388000 bytes held, a block of 16384 ends the transfer.
  if (answer->size() + size * count > kMaxAnswerBytes) {
    // No answer of ours is this large: the transfer ends as a write error,
    // and nothing of it is kept.
    answer->clear();
    return 0;
  }
  answer->append(data, size * count);
  return size * count;
}

void ApplyCurlDefaults(const sys::CurlEasy& curl) {
  const base::CommandLine* cl = base::CommandLine::ForCurrentProcess();
  // Without a command line or the switch the text is empty and libcurl's own proxy rules apply.
  // libcurl copies string options, so these locals may go out of scope.
  std::string proxy = cl ? cl->GetSwitchValueASCII("curl-proxy") : std::string();
  if (!proxy.empty()) curl.Set(CURLOPT_PROXY, proxy.c_str());
  std::string agent = "Corvex/" + VersionName() + "(Windows)";
  curl.Set(CURLOPT_USERAGENT, agent.c_str());
}

void ApplyShutdownAbort(const sys::CurlEasy& curl) {
  // libcurl calls the progress function only when this is 0; a non-zero return from it aborts the
  // transfer.
  curl.Set(CURLOPT_NOPROGRESS, 0L);
  curl.Set(
      CURLOPT_XFERINFOFUNCTION,
      +[](void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int { return ThreadHelp::ShuttingDown() ? 1 : 0; });
}

void ApplyBackendTls(const sys::CurlEasy& curl) {
  const DeploySettings& deploy = GetDeploySettings();
  if (!deploy.verify_backend_tls) {
    static std::atomic<bool> warned{false};
    // exchange lets just one thread log the warning, even when several requests start together.
    if (!warned.exchange(true)) {
      LOG(WARNING) << "Backend certificates are not verified (verify_backend_tls is off)";
    }
    curl.Set(CURLOPT_SSL_VERIFYPEER, 0L);
    curl.Set(CURLOPT_SSL_VERIFYHOST, 0L);
    return;
  }
  std::string ca = deploy.backend_ca_file;
  // A relative path is taken from the executable's directory, not the working directory. An empty
  // one leaves libcurl's default certificate store in use.
  if (!ca.empty() && ca[0] != '/') ca = util::ToNarrow(util::GetExecutableDirectory()) + "/" + ca;
  if (!ca.empty()) curl.Set(CURLOPT_CAINFO, ca.c_str());
  curl.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  curl.Set(CURLOPT_SSL_VERIFYHOST, 2L);
}

std::string SendSignedPost(const std::string& url, const std::string& body, int* code) {
  // The sandbox trace goes to the debugger output (standard error) only.
  if (g_enable_sandbox) std::fprintf(stderr, "corvex%s\n", url.c_str());
  return Perform(HeaderSet::kFull, url, body, code);
}

std::string SendShortSignedPost(const std::string& url, const std::string& body, int* code) {
  return Perform(HeaderSet::kShort, url, body, code);
}

std::string TakeAnswer(const std::string& raw, std::string* response) {
  if (raw.empty()) return std::string();
  std::string trimmed = TrimAnswer(raw);
  *response = util::AesDecryptFromBase64(trimmed, GetDeploySettings().body_key);
  return trimmed;
}

std::string HttpPostTask::PostRequest(const std::string& url, const std::string& body, int* code) {
  // An empty answer leaves response_ as it was, so a task that posts twice may still hold the
  // first answer.
  return TakeAnswer(SendSignedPost(url, body, code), &response_);
}

std::string RequestUrl(const std::string& host, const std::string& path, const std::string& sandbox_base) {
  if (g_enable_sandbox && !sandbox_base.empty()) return sandbox_base + path;
  return "https://" + host + path;
}
