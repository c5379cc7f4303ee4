/*
 * Starts a child process and keeps the UI loop turning until it ends, so that a program waiting
 * for an answer from this process can get one. RunPumping returns the raw wait status, and Xdotool
 * turns anything but a clean exit into a test failure.
 */
#include "tests/platform/ui/pumping.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/base/message_loop.h"
#include "platform/sys/process.h"
#include "tests/test_support/lab_client.h"

extern char** environ;

namespace testing_support {

int RunPumping(const std::vector<std::string>& argv) {
  sys::SpawnOptions options;
  options.environment = environ;
  const pid_t pid = sys::SpawnProcess(argv, options);
  if (pid < 0) return -1;
  int status = -1;
  // WNOHANG makes this a poll: waitpid returns 0 while the child runs, and the loop goes on.
  const bool ended = RunLoopUntil(
      base::MessageLoop::current(), [&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000);
  if (!ended) sys::TerminateProcess(pid, 100);
  return ended ? status : -1;
}

void Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const int status = RunPumping(argv);
  // The -1 of a failed start or a timeout does not count as a normal exit for WIFEXITED, so it
  // fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool " << args.front();
}

}  // namespace testing_support
