#include "platform/sys/desktop_open.h"

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/sys/process.h"

namespace sys {

namespace {

constexpr char kXdgOpen[] = "/usr/bin/xdg-open";
// xdg-open: "the action failed: no method available" (no program for it).
constexpr int kXdgNoMethod = 3;

// The desktop session the program it starts must show on: the client's own
// display and session variables, with the fixed PATH and locale of every
// child.
std::vector<std::string> DesktopEnvironment() {
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                           "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "HOME", "LANG", "LC_ALL"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

}  // namespace

OpenResult OpenResultFromExit(int status) {
  if (!WIFEXITED(status)) return OpenResult::kFailed;
  if (WEXITSTATUS(status) == 0) return OpenResult::kOpened;
  return WEXITSTATUS(status) == kXdgNoMethod ? OpenResult::kNoProgram : OpenResult::kFailed;
}

void OpenWithDesktop(const std::string& url, std::function<void(OpenResult)> done) {
  base::MessageLoop* loop = base::MessageLoop::current();
  // "--" is not understood by xdg-open: a link that starts with "-" is refused.
  if (url.empty() || url.front() == '-') {
    LOG(WARNING) << "not opened: \"" << url << "\"";
    loop->PostTask(FROM_HERE, [done] { done(OpenResult::kFailed); });
    return;
  }
  // The waiting thread starts the program: xdg-open ends with it (it is
  // told when the thread ends), and the UI thread never waits.
  std::thread([url, done = std::move(done), loop] {
    const std::vector<std::string> env = DesktopEnvironment();
    std::vector<char*> env_pointers;
    for (const std::string& e : env) env_pointers.push_back(const_cast<char*>(e.c_str()));
    env_pointers.push_back(nullptr);
    SpawnOptions options;
    options.environment = env_pointers.data();
    const pid_t pid = SpawnProcess({kXdgOpen, url}, options);
    const OpenResult result = pid < 0 ? OpenResult::kNoProgram : OpenResultFromExit(WaitProcess(pid));
    if (result != OpenResult::kOpened) LOG(WARNING) << "xdg-open could not open a link";
    base::MessageLoop::PostTaskIfAlive(loop, FROM_HERE, [done, result] { done(result); });
  }).detach();
}

}  // namespace sys
