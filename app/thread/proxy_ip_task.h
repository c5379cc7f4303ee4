#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/thread/downloadtask.h"

// Downloads the API endpoint list from the static configuration host into
// the API host selection, with "proxyIp.dat" as the fallback copy.
class HttpProxyIpLoadTask : public HttpPostTask {
 public:
  explicit HttpProxyIpLoadTask(TaskCallBack* callback) : callback_(callback) {}
  bool Run() override;
  const wchar_t* GetTaskName() override { return L"LoadProxyIpTask"; }

 private:
  // One GET; the body, encrypted (empty when nothing came).
  std::string Download(const std::string& url);

  TaskCallBack* callback_;
};

// The public address as the IP-geolocation service sees it.
class CGetHostTask : public ThreadHelp::CThreadTaskBase {
 public:
  explicit CGetHostTask(TaskCallBack* callback) : callback_(callback) {}
  bool Run() override;
  const wchar_t* GetTaskName() override { return L"GetHostIP"; }
  const std::string& public_ip() const { return public_ip_; }

 private:
  std::string public_ip_;
  TaskCallBack* callback_;
};

// The list's hosts: the alphabetically first member of the root ("win" when
// it has none), its "proxylist" strings in order. Nothing when there is no
// such array.
std::optional<std::vector<std::string>> ParseProxyIpList(const std::string& text);
// The string member "query" of the service's answer.
std::optional<std::string> ParsePublicIp(const std::string& text);
// The list URL on |config_host| for program version |version|.
std::string ProxyIpListUrl(const std::string& config_host, const std::string& version);
