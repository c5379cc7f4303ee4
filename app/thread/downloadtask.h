#pragma once

#include <string>

#include "app/thread/request_signing.h"
#include "app/thread_task.h"
#include "platform/sys/curl_library.h"

// libcurl code that a request reports when no transfer handle could be made.
inline constexpr int kNoTransferCode = 96;

// Proxy from "curl-proxy" and the client's User-Agent, on every new handle.
void ApplyCurlDefaults(const sys::CurlEasy& curl);
// The largest backend answer taken in.
inline constexpr size_t kMaxAnswerBytes = 8u << 20;
// libcurl write callback that appends the answer to the std::string given
// as CURLOPT_WRITEDATA; past kMaxAnswerBytes it empties the string and ends
// the transfer (CURLE_WRITE_ERROR).
size_t AppendToString(char* data, size_t size, size_t count, void* user);

// Makes a transfer give up as soon as the process starts shutting down, so
// that quitting never waits for a slow or silent host.
void ApplyShutdownAbort(const sys::CurlEasy& curl);
// The backend's TLS policy: the peer is verified against the deployment's
// backend CA, unless the deployment turned verification off.
void ApplyBackendTls(const sys::CurlEasy& curl);

// The signed POST with the full header set. Returns the raw answer (what
// arrived, whatever the HTTP status) and sets |code| to the libcurl result;
// |code| is left alone when no handle could be created.
std::string SendSignedPost(const std::string& url, const std::string& body, int* code);
// The same with the short header set of the server-list family.
std::string SendShortSignedPost(const std::string& url, const std::string& body, int* code);

// Trims a raw answer and decrypts it into |response| (left alone for an empty
// answer); returns the trimmed, still encrypted text.
std::string TakeAnswer(const std::string& raw, std::string* response);

// Base of the backend request tasks that use the full header set.
class HttpPostTask : public ThreadHelp::CThreadTaskBase {
 public:
  std::string PostRequest(const std::string& url, const std::string& body, int* code);
  const std::string& response() const { return response_; }

 protected:
  std::string response_;
};

// "https://" + host + path, or the sandbox base + path in sandbox mode when
// the request has a sandbox form (|sandbox_base| not empty).
std::string RequestUrl(const std::string& host, const std::string& path, const std::string& sandbox_base);
