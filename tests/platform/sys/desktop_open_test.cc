// Links handed to the desktop through the real xdg-open.
#include "platform/sys/desktop_open.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>

#include "platform/base/message_loop.h"

namespace {

// Makes the asynchronous call blocking by running a loop until the callback has stored its result.
// The 20 second limit keeps a missing answer from hanging the test. In that case the result stays
// kOpened, which none of the callers below expects.
sys::OpenResult Open(const std::string& url) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  sys::OpenResult result = sys::OpenResult::kOpened;
  bool answered = false;
  sys::OpenWithDesktop(url, [&](sys::OpenResult r) {
    result = r;
    answered = true;
    loop.Quit();
  });
  loop.PostDelayedTask(
      FROM_HERE, [&] { loop.Quit(); }, std::chrono::seconds(20));
  loop.Run();
  EXPECT_TRUE(answered) << url;
  return result;
}

TEST(DesktopOpen, NoProgramAndFailureAreToldApart) {
  // This machine has no mail program and no browser.
  EXPECT_EQ(Open("mailto:support@corvexvpn.example?subject=Feedback"), sys::OpenResult::kNoProgram);
  EXPECT_EQ(Open("/nonexistent/corvex-file"), sys::OpenResult::kFailed);
  EXPECT_EQ(Open("--help"), sys::OpenResult::kFailed);  // never a switch
  EXPECT_EQ(Open(""), sys::OpenResult::kFailed);
}

TEST(DesktopOpen, ExitStatuses) {
  EXPECT_EQ(sys::OpenResultFromExit(0), sys::OpenResult::kOpened);
  // The argument is a wait status as waitpid() reports it, with the exit code in the second byte,
  // so 3 << 8 stands for exit code 3. A bare signal number, as in the last case, means the process
  // was killed by that signal.
  EXPECT_EQ(sys::OpenResultFromExit(3 << 8), sys::OpenResult::kNoProgram);
  EXPECT_EQ(sys::OpenResultFromExit(4 << 8), sys::OpenResult::kFailed);
  EXPECT_EQ(sys::OpenResultFromExit(SIGTERM), sys::OpenResult::kFailed);
}

}  // namespace
