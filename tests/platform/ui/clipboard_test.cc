// The kit's CLIPBOARD as other programs see it (xclip), on the test desktop.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/message_loop.h"
#include "platform/ui/clipboard.h"
#include "tests/platform/ui/pumping.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/temp_dir.h"

namespace {

using testing_support::RunLoopUntil;

// Goes through a shell so that redirections and & work. The message loop has to run meanwhile:
// under X11 the owner of a selection answers each request itself, so a blocking wait would leave
// xclip without a reply.
int RunPumping(const std::string& command) { return testing_support::RunPumping({"/bin/sh", "-c", command}); }

// A file that cannot be opened reads as an empty string, so it shows up as a mismatch in the
// caller.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Clipboard, OtherProgramsReadOurTextAndWeReadTheirs) {
  ui::Clipboard* clipboard = ui::Clipboard::Get();
  ASSERT_NE(clipboard, nullptr);
  testing_support::ScopedTempDir dir;
  const std::string out = dir.file("out"), in = dir.file("in");
  const std::string text = "support@corvexvpn.example — Привет";
  clipboard->SetText(text);
  EXPECT_TRUE(clipboard->owned());
  ASSERT_EQ(RunPumping("xclip -selection clipboard -o -t UTF8_STRING > " + out), 0);
  EXPECT_EQ(Read(out), text);
  ASSERT_EQ(RunPumping("xclip -selection clipboard -o -t TARGETS > " + out), 0);
  EXPECT_NE(Read(out).find("UTF8_STRING"), std::string::npos);
  // Still there later: the text stays with the client.
  ASSERT_EQ(RunPumping("xclip -selection clipboard -o > " + out), 0);
  EXPECT_EQ(Read(out), text);

  // Another program takes the clipboard; we read its text.
  std::ofstream(in) << "copied elsewhere";
  // With -loops 1 xclip exits after serving one request. The & lets the shell return while xclip
  // still holds the text, and the sleep gives it time to take the clipboard first.
  ASSERT_EQ(RunPumping("xclip -selection clipboard -loops 1 -i " + in + " & sleep 0.3"), 0);
  // The loss of ownership arrives as an event, so the loop has to run before owned() can change.
  EXPECT_TRUE(RunLoopUntil(
      base::MessageLoop::current(), [&] { return !clipboard->owned(); }, 2000));
  // The marker tells an answer that has not come yet from one that came back empty.
  std::string got = "unset";
  clipboard->RequestText([&](std::string t) { got = std::move(t); });
  EXPECT_TRUE(RunLoopUntil(
      base::MessageLoop::current(), [&] { return got != "unset"; }, 3000));
  EXPECT_EQ(got, "copied elsewhere");
}

}  // namespace
