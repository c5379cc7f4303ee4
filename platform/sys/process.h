#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sys {

struct SpawnOptions {
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: inherit
  int stderr_fd = -1;  // -1: inherit
  std::string working_dir;
};

// Starts |argv[0]| (a path, not searched) with only the given descriptors
// open besides the standard ones. Returns the pid, or -1.
pid_t SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options);

// Sends SIGTERM, waits up to |grace_ms|, then SIGKILL; reaps the child.
// Returns the wait status, or -1 when |pid| was not our child.
int TerminateProcess(pid_t pid, int grace_ms);

// Waits for the child to end; the wait status, or -1.
int WaitProcess(pid_t pid);

// The resolved path of a running process's executable, empty when unknown.
std::string ProcessExecutablePath(pid_t pid);

}  // namespace sys
