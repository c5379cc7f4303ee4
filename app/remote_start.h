#pragma once

#include <optional>
#include <string>

namespace base {
class CommandLine;
}

// A start that does not run a client: `--help`, or a command for the
// running one (`--status`, `--connect`, `--disconnect`, `--set`), sent to
// the window class |class_name| of this user. Its exit code; nothing for
// a start that runs a client.
std::optional<int> RunRemoteStart(const base::CommandLine& command_line, const std::string& class_name);
