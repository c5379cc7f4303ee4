#pragma once

#include <memory>
#include <string>

#include <spdlog/async_logger.h>

#include "platform/base/logging.h"

namespace VxGlue {

template <typename T>
class ISingleton {
 public:
  static T* Instance() {
    static T instance;
    return &instance;
  }

 protected:
  ISingleton() = default;
  virtual ~ISingleton() = default;
};

// The rotating "vpn_status.log", written through an asynchronous spdlog
// logger. It stays silent until Init has run with the enable request set.
class LogManager : public ISingleton<LogManager> {
 public:
  ~LogManager() override;
  virtual void Init();
  virtual void Release();

  void SetEnableRequest(bool enable) { enable_request_ = enable; }
  // 1 debug, 2 information, 3 warning; anything else leaves the logger at error.
  void SetLevelSetting(int level) { level_setting_ = level; }
  // Overrides the executable's directory (tests run the manager elsewhere).
  void SetDirectory(const std::string& dir) { directory_ = dir; }

  bool initialised() const { return initialised_; }
  bool enabled() const { return enabled_; }
  bool debug_enabled() const { return debug_enabled_; }
  std::shared_ptr<spdlog::async_logger> logger() const { return logger_; }

 private:
  friend class ISingleton<LogManager>;
  LogManager() = default;

  std::shared_ptr<spdlog::async_logger> logger_;
  bool enable_request_ = false;
  int level_setting_ = 0;
  bool initialised_ = false;
  bool enabled_ = false;
  bool debug_enabled_ = false;
  std::string directory_;
};

// Printf-style information line to the diagnostic log; the text is not even
// formatted when information lines are off.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace VxGlue

// Logging through the manager: the message is dropped, unformatted, unless
// the manager is initialised and enabled (and, for debug, debug-enabled).
#define VX_LOG(level, ...)                                                                \
  do {                                                                                    \
    auto* vx_mgr = ::VxGlue::LogManager::Instance();                                      \
    if (vx_mgr->initialised() && vx_mgr->enabled()) vx_mgr->logger()->level(__VA_ARGS__); \
  } while (0)
#define VX_DEBUG(...)                                                                                                \
  do {                                                                                                               \
    auto* vx_mgr = ::VxGlue::LogManager::Instance();                                                                 \
    if (vx_mgr->debug_enabled() && vx_mgr->initialised() && vx_mgr->enabled()) vx_mgr->logger()->debug(__VA_ARGS__); \
  } while (0)
