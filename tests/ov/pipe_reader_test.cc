#include "ov/util/pipe_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "ov/util/line_buffer.h"
#include "platform/sys/pipe.h"
#include "platform/sys/process.h"

namespace {

struct Collector : VxGlue::PipeReader::Listener {
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<std::string> events;
  void OnLine(VxGlue::PipeReader*, const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back("line:" + line);
  }
  void OnClosed(VxGlue::PipeReader*) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back("closed");
    cond.notify_all();
  }
  void WaitClosed() {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return !events.empty() && events.back() == "closed"; });
  }
};

TEST(LineBuffer, SplitsOnLineFeedsOnly) {
  VxGlue::LineBuffer buffer;
  buffer.Append("a\r\nb", 4);
  EXPECT_EQ(buffer.TakeLines(), std::vector<std::string>{"a\r"});
  buffer.Append("c\n\n\nd", 5);
  EXPECT_EQ(buffer.TakeLines(), (std::vector<std::string>{"bc", "", ""}));
  EXPECT_EQ(buffer.pending(), "d");
}

TEST(PipeReader, DeliversCompleteLinesThenClosed) {
  sys::PipePair pipe;
  ASSERT_TRUE(pipe.Create());
  Collector collector;
  VxGlue::PipeReader reader(pipe.TakeRead(), &collector);
  ASSERT_TRUE(reader.Start());
  EXPECT_FALSE(reader.Start());
  ASSERT_EQ(write(pipe.write_end(), "a\r\nb", 4), 4);
  pipe.CloseWrite();
  collector.WaitClosed();
  EXPECT_EQ(collector.events, (std::vector<std::string>{"line:a\r", "closed"}));
}

TEST(PipeReader, InvalidHandleDoesNotStart) {
  Collector collector;
  VxGlue::PipeReader reader(-1, &collector);
  EXPECT_FALSE(reader.Start());
}

TEST(PipeReader, ReadsAChildProcessOutput) {
  sys::PipePair out;
  ASSERT_TRUE(out.Create());
  sys::SpawnOptions options;
  options.stdout_fd = out.write_end();
  pid_t pid = sys::SpawnProcess({"/bin/sh", "-c", "printf 'one\\ntwo\\nthree\\n'; printf tail"}, options);
  ASSERT_GT(pid, 0);
  out.CloseWrite();  // the child holds the only write end now
  Collector collector;
  VxGlue::PipeReader reader(out.TakeRead(), &collector);
  ASSERT_TRUE(reader.Start());
  collector.WaitClosed();
  EXPECT_EQ(sys::WaitProcess(pid), 0);
  EXPECT_EQ(collector.events,
            (std::vector<std::string>{"line:one", "line:two", "line:three", "closed"}));
}

TEST(Process, TerminateEndsAChildThatIgnoresNothing) {
  pid_t pid = sys::SpawnProcess({"/bin/sleep", "60"}, {});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(sys::ProcessExecutablePath(pid).find("sleep") != std::string::npos, true);
  int status = sys::TerminateProcess(pid, 2000);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(sys::SpawnProcess({"/nonexistent/program"}, {}), -1);
}

}  // namespace
