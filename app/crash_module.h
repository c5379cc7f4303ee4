#pragma once

#include <string>

// The optional crash-report module "breakpad.so" beside the executable. It
// exports "SetExtraData"(key, value) and "ExceptionMonitorW"(command line),
// both taking wide texts; a missing module or export is skipped silently.
namespace crash_module {

// Loads the module once; later calls reach the same module.
bool Load();
void SetExtraData(const std::wstring& key, const std::wstring& value);
void InstallExceptionMonitor(const std::wstring& command_line);

}  // namespace crash_module
