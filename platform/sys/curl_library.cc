#include "platform/sys/curl_library.h"

#include <mutex>

#include "platform/base/logging.h"
#include "platform/sys/network_hold.h"
#include "platform/sys/shared_library.h"

namespace sys {
namespace {

// The runtime name of the library the headers describe (Debian's libcurl4).
constexpr char kCurlLibrary[] = "libcurl.so.4";

std::once_flag g_once;
const CurlCalls* g_calls = nullptr;

void Load() {
  // Kept for the process's life: the library stays loaded after its clean-up.
  static const SharedLibrary library(kCurlLibrary);
  static CurlCalls calls;
  const bool bound =
      library.Bind("curl_global_init", &calls.global_init) &&
      library.Bind("curl_global_cleanup", &calls.global_cleanup) && library.Bind("curl_easy_init", &calls.easy_init) &&
      library.Bind("curl_easy_setopt", &calls.easy_setopt) && library.Bind("curl_easy_perform", &calls.easy_perform) &&
      library.Bind("curl_easy_getinfo", &calls.easy_getinfo) &&
      library.Bind("curl_easy_cleanup", &calls.easy_cleanup) &&
      library.Bind("curl_easy_strerror", &calls.easy_strerror) &&
      library.Bind("curl_slist_append", &calls.slist_append) &&
      library.Bind("curl_slist_free_all", &calls.slist_free_all);
  if (!bound) {
    LOG(ERROR) << "nothing can be sent without " << kCurlLibrary;
    return;
  }
  if (const CURLcode code = calls.global_init(CURL_GLOBAL_ALL); code != CURLE_OK) {
    LOG(ERROR) << kCurlLibrary << " did not initialise: " << calls.easy_strerror(code);
    return;
  }
  g_calls = &calls;
}

}  // namespace

const CurlCalls* Curl() {
  std::call_once(g_once, Load);
  return g_calls;
}

void ReleaseCurl() {
  // Once only, and only what was initialised.
  static std::once_flag released;
  std::call_once(released, [] {
    if (g_calls) g_calls->global_cleanup();
  });
}

// A held start's requests wait before the library is loaded: loading it is
// part of what the start keeps back.
CurlEasy::CurlEasy() : calls_((WaitForNetwork(), Curl())) {
  if (calls_) handle_ = calls_->easy_init();
}

CurlEasy::~CurlEasy() {
  if (handle_) calls_->easy_cleanup(handle_);
}

CURLcode CurlEasy::Perform() const { return handle_ ? calls_->easy_perform(handle_) : CURLE_FAILED_INIT; }

long CurlEasy::ResponseCode() const {
  long status = 0;
  if (handle_) calls_->easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

CurlHeaders::~CurlHeaders() {
  if (list_) Curl()->slist_free_all(list_);
}

void CurlHeaders::Add(const std::string& line) {
  if (const CurlCalls* calls = Curl()) {
    if (curl_slist* grown = calls->slist_append(list_, line.c_str())) list_ = grown;
  }
}

std::string CurlErrorText(CURLcode code) {
  const CurlCalls* calls = Curl();
  return calls ? calls->easy_strerror(code) : "libcurl is not loaded";
}

}  // namespace sys
