/*
 * Sets up the asynchronous status log and, apart from it, offers a printf-style call for the
 * diagnostic log. Init reads the directory, level and enable request, so these must be set before
 * it runs; the logging macros then test the flags it leaves. LogPrintf does not use the manager
 * and works without Init.
 */
#include "ov/util/logmanager.h"

#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <vector>

#include "platform/sys/user_dirs.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace VxGlue {

LogManager::~LogManager() = default;

void LogManager::Init() {
  try {
    // The pool must exist before the logger below takes it: 81920 queue places and two worker
    // threads.
    spdlog::init_thread_pool(81920, 2);
    std::string dir = directory_.empty()
                          ? sys::WritableOr(util::GetSelfContainedDirectory(), "XDG_STATE_HOME", ".local/state")
                          : directory_;
    std::string path = dir + "/vpn_status.log";
    // 10485760 bytes are 10 MiB; a full file is rotated, with up to three older ones kept.
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, 10485760, 3);
    sink->set_level(spdlog::level::debug);
    sink->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%^%5l%$] [%t] %v");
    logger_ = std::make_shared<spdlog::async_logger>("spdlog", sink, spdlog::thread_pool(),
                                                     spdlog::async_overflow_policy::block);
    spdlog::register_logger(logger_);
    logger_->set_level(spdlog::level::err);
    switch (level_setting_) {
      case 1:
        logger_->set_level(spdlog::level::debug);
        debug_enabled_ = true;
        break;
      case 2:
        logger_->set_level(spdlog::level::info);
        break;
      case 3:
        logger_->set_level(spdlog::level::warn);
        break;
      default:
        break;
    }
    logger_->flush_on(spdlog::level::err);
    spdlog::flush_every(std::chrono::seconds(1));
    initialised_ = true;
  } catch (const std::exception&) {
    std::cout << "Failed Init LogManager : Please Check Log Folder" << std::endl;
  }
  // Copied once, so a later SetEnableRequest has no effect until Init runs again.
  enabled_ = enable_request_;
  if (initialised_ && enabled_) logger_->info("Init - LogManager");
}

void LogManager::Release() {
  if (initialised_ && enabled_) logger_->info("LogManager Init Release!");
}

void LogPrintf(const char* format, ...) {
  if (!logging::ShouldLog(logging::LOG_INFO)) return;
  va_list args;
  va_start(args, format);
  va_list measure;
  // The measuring pass uses up its argument list, so it gets a copy and the second pass reads the
  // original.
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length >= 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    logging::WriteLogLine(logging::LOG_INFO, __FILE__, __LINE__, buffer.data());
  }
  va_end(args);
}

}  // namespace VxGlue
