/*
 * Loads an optional crash-report library on first use and calls its exports by name, so the
 * program runs on when the library or an export is absent.
 */
#include "app/crash_module.h"

#include <dlfcn.h>

#include "util/sysinfo.h"
#include "util/text.h"

namespace crash_module {
namespace {

using SetExtraDataFn = void (*)(const wchar_t*, const wchar_t*);
using ExceptionMonitorFn = void (*)(const wchar_t*);

void* Module() {
  // The initializer runs once, so a failed load is remembered as null and not retried. The handle
  // is not closed here, which keeps looked-up functions callable.
  static void* handle = [] {
    std::string path = util::ToNarrow(util::GetExecutableDirectory()) + "/breakpad.so";
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }();
  return handle;
}

}  // namespace

bool Load() { return Module() != nullptr; }

void SetExtraData(const std::wstring& key, const std::wstring& value) {
  void* module = Module();
  if (!module) return;
  if (auto fn = reinterpret_cast<SetExtraDataFn>(dlsym(module, "SetExtraData"))) {
    fn(key.c_str(), value.c_str());
  }
}

void InstallExceptionMonitor(const std::wstring& command_line) {
  void* module = Module();
  if (!module) return;
  if (auto fn = reinterpret_cast<ExceptionMonitorFn>(dlsym(module, "ExceptionMonitorW"))) {
    fn(command_line.c_str());
  }
}

}  // namespace crash_module
