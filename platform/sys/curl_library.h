#pragma once

// libcurl, loaded when the program first needs it rather than by the dynamic
// loader at start: the library and the dozens it pulls in (TLS, Kerberos,
// LDAP, SSH, …) cost the window's start more than a tenth of its time, and
// no transfer happens before the window shows.

#include <curl/curl.h>

#include <string>

namespace sys {

// The calls the program makes, from the loaded library.
struct CurlCalls {
  CURLcode (*global_init)(long flags);
  void (*global_cleanup)();
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
};

// The library, loaded and initialised by the first call; null (logged)
// when it cannot be loaded.
const CurlCalls* Curl();

// The library's global clean-up, when it was loaded; at exit, once no
// transfer runs.
void ReleaseCurl();

// One transfer handle, cleaned up with its owner.
class CurlEasy {
 public:
  // Waits while the network is held (network_hold.h).
  CurlEasy();
  ~CurlEasy();
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  // False when the library or a handle is missing: nothing can be sent.
  explicit operator bool() const { return handle_ != nullptr; }

  // An option's value: a long, a pointer, a function or a curl_off_t, as
  // the option takes it.
  template <typename T>
  void Set(CURLoption option, T value) const {
    calls_->easy_setopt(handle_, option, value);
  }
  CURLcode Perform() const;
  // The last answer's HTTP status (0 when there was none).
  long ResponseCode() const;

 private:
  const CurlCalls* calls_;
  CURL* handle_ = nullptr;
};

// Request header lines, freed with their owner.
class CurlHeaders {
 public:
  CurlHeaders() = default;
  ~CurlHeaders();
  CurlHeaders(const CurlHeaders&) = delete;
  CurlHeaders& operator=(const CurlHeaders&) = delete;

  void Add(const std::string& line);
  curl_slist* list() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// libcurl's text for a result code.
std::string CurlErrorText(CURLcode code);

}  // namespace sys
