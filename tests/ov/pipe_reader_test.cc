/*
 * Tests line splitting, the pipe reader built on pipes, and the starting and stopping of child
 * processes, using real pipes, shells and signals. In the reader tests a Collector records
 * callbacks, the write end is closed so that the reader meets end of file, and the event list is
 * compared only once "closed" has arrived. The process tests run ordinary system programs and
 * judge them by their output, read back through a pipe, or by their wait status.
 */
#include "ov/util/pipe_reader.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "ov/util/line_buffer.h"
#include "platform/sys/pipe.h"
#include "platform/sys/process.h"
#include "tests/test_support/temp_dir.h"

namespace {

// Callbacks can arrive while the test thread is waiting, so the mutex guards the list and the
// condition variable wakes the waiter.
struct Collector : VxGlue::PipeReader::Listener {
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<std::string> events;
  void OnLine(VxGlue::PipeReader*, const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The prefix keeps a line whose text is "closed" apart from the closing event: it is stored as
    // "line:closed".
    events.push_back("line:" + line);
  }
  void OnClosed(VxGlue::PipeReader*) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back("closed");
    cond.notify_all();
  }
  void WaitClosed() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before sleeping, so a close that came earlier is not missed. The
    // empty check must come first, because back() on an empty vector is undefined.
    cond.wait(lock, [this] { return !events.empty() && events.back() == "closed"; });
  }
};

TEST(LineBuffer, SplitsOnLineFeedsOnly) {
  VxGlue::LineBuffer buffer;
  // The carriage return stays in the line, and "b" is held back until its line feed arrives.
  buffer.Append("a\r\nb", 4);
  EXPECT_EQ(buffer.TakeLines(), std::vector<std::string>{"a\r"});
  // The held "b" joins "c" to give "bc"; the two further line feeds each end an empty line, and
  // "d" is left pending.
  buffer.Append("c\n\n\nd", 5);
  EXPECT_EQ(buffer.TakeLines(), (std::vector<std::string>{"bc", "", ""}));
  EXPECT_EQ(buffer.pending(), "d");
}

TEST(LineBuffer, DropsOverLongLinesWhole) {
  const size_t max = VxGlue::LineBuffer::kMaxLineBytes;
  VxGlue::LineBuffer buffer;
  // The limit is inclusive: a line of exactly max bytes is kept, one byte more is dropped.
  const std::string longest(max, 'a');
  const std::string too_long(max + 1, 'b');
  std::string stream = longest + "\n" + too_long + "\nnext\n" + std::string(3 * max, 'c');
  // Feeding 1000 bytes at a time makes the lines cross Append calls, so the length has to be
  // tracked from one call to the next.
  for (size_t i = 0; i < stream.size(); i += 1000)
    buffer.Append(stream.data() + i, std::min<size_t>(1000, stream.size() - i));
  EXPECT_EQ(buffer.TakeLines(), (std::vector<std::string>{longest, "next"}));
  EXPECT_TRUE(buffer.pending().empty());  // the unfinished over-long line is not kept either
  // This "c" is the tail of the over-long line, so it must vanish with it instead of coming out as
  // a short line. That line and the one of "b" make the two dropped.
  buffer.Append("c\nafter\n", 8);
  EXPECT_EQ(buffer.TakeLines(), std::vector<std::string>{"after"});
  EXPECT_EQ(buffer.dropped(), 2u);
  // Here the over-long line is complete within a single Append and must be dropped just the same.
  const std::string in_one = too_long + "\nok\n";
  buffer.Append(in_one.data(), in_one.size());
  EXPECT_EQ(buffer.TakeLines(), std::vector<std::string>{"ok"});
}

TEST(PipeReader, DeliversCompleteLinesThenClosed) {
  sys::PipePair pipe;
  ASSERT_TRUE(pipe.Create());
  Collector collector;
  VxGlue::PipeReader reader(pipe.TakeRead(), &collector);
  ASSERT_TRUE(reader.Start());
  // A reader that is already started refuses a second start.
  EXPECT_FALSE(reader.Start());
  ASSERT_EQ(write(pipe.write_end(), "a\r\nb", 4), 4);
  // Closing the write end gives the reader its end of file; without it WaitClosed would block. The
  // unfinished "b" is not delivered.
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
  // The shell's printf turns each \n into a line feed. "tail" has none, so it must not show up
  // among the events.
  pid_t pid = sys::SpawnProcess({"/bin/sh", "-c", "printf 'one\\ntwo\\nthree\\n'; printf tail"}, options);
  ASSERT_GT(pid, 0);
  out.CloseWrite();  // the child holds the only write end now
  Collector collector;
  VxGlue::PipeReader reader(out.TakeRead(), &collector);
  ASSERT_TRUE(reader.Start());
  collector.WaitClosed();
  EXPECT_EQ(sys::WaitProcess(pid), 0);
  EXPECT_EQ(collector.events, (std::vector<std::string>{"line:one", "line:two", "line:three", "closed"}));
}

TEST(Process, TerminateEndsAChildThatIgnoresNothing) {
  pid_t pid = sys::SpawnProcess({"/bin/sleep", "60"}, {});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(sys::ProcessExecutablePath(pid).find("sleep") != std::string::npos, true);
  // sleep leaves SIGTERM at its default action, so the first signal ends it; a status naming
  // SIGKILL would mean that the polite request had failed.
  int status = sys::TerminateProcess(pid, 2000);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // A program that cannot be executed is reported by the spawn call itself, not by a child that
  // exits with an error code.
  EXPECT_EQ(sys::SpawnProcess({"/nonexistent/program"}, {}), -1);
}

// Returns what the program writes to standard output up to end of file. A null environment leaves
// the choice to SpawnProcess; otherwise it is a list of NAME=value strings ended by a null
// pointer.
std::string OutputOf(const std::vector<std::string>& argv, const char* const* environment) {
  sys::PipePair out;
  if (!out.Create()) return "no pipe";
  sys::SpawnOptions options;
  options.stdout_fd = out.write_end();
  options.environment = const_cast<char* const*>(environment);
  const pid_t pid = sys::SpawnProcess(argv, options);
  // This must come before the loop: while this process still holds a write end, read never reports
  // end of file.
  out.CloseWrite();
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(out.read_end(), buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  // Waiting comes after reading, since a child blocked on a full pipe could not exit.
  sys::WaitProcess(pid);
  return text;
}

// Nothing of the caller's environment (BASH_ENV, ENV, a PATH of its choosing)
// reaches a child: the wrapper scripts run as root.
TEST(Process, ChildrenGetAFixedEnvironment) {
  // Copied into a string, because the setenv below may invalidate the pointer that getenv
  // returned.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("BASH_ENV", "/tmp/evil", 1);
  setenv("PATH", "/tmp/evil:/usr/bin:/bin", 1);
  setenv("SSL_CERT_FILE", "/etc/corvex/ca.pem", 1);  // the trust store goes along
  // Cleared so that a value from the machine running the test cannot alter the expected output.
  unsetenv("SSL_CERT_DIR");
  EXPECT_EQ(OutputOf({"/usr/bin/env"}, nullptr),
            "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLANG=C\nSSL_CERT_FILE=/etc/corvex/ca.pem\n");
  unsetenv("BASH_ENV");
  unsetenv("SSL_CERT_FILE");
  setenv("PATH", path.c_str(), 1);
  // A list of the caller's own replaces the fixed one entirely: neither PATH nor LANG is added.
  const char* const own[] = {"A=1", nullptr};
  EXPECT_EQ(OutputOf({"/usr/bin/env"}, own), "A=1\n");
}

// The client blocks its quit signals and ignores others; its children
// start with neither, so that they can be stopped.
TEST(Process, ChildrenStartWithNoSignalBlockedOrIgnored) {
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // Blocked signals and ignored ones are both inherited through fork and exec, so the child would
  // show them unless the spawn resets them.
  pthread_sigmask(SIG_BLOCK, &usr1, &old);
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &before);
  // grep reads its own status, so these are the masks the child has after exec. On x86 a leaked
  // SIGUSR1, signal 10, would appear as 200 in SigBlk.
  const std::string status = OutputOf({"/usr/bin/grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}, nullptr);
  sigaction(SIGUSR2, &before, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(status, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// A child ends with the thread that started it, so a client that dies (even
// by SIGKILL) leaves no engine running.
TEST(Process, ChildEndsWithTheThreadThatStartedIt) {
  pid_t pid = -1;
  // The thread ends right after the spawn while the test process lives on, and join makes pid
  // ready to read. The test sends no signal itself.
  std::thread([&] { pid = sys::SpawnProcess({"/bin/sleep", "60"}, {}); }).join();
  ASSERT_GT(pid, 0);
  const int status = sys::WaitProcess(pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// Stopping never makes the caller wait, also for a child that ignores
// SIGTERM; whoever needs it gone waits for the stopper instead.
TEST(Process, StopProcessReturnsAtOnceAndKillsAfterTheGrace) {
  // An ignored signal stays ignored across exec, so the sleep that replaces the shell ignores
  // SIGTERM too.
  const pid_t stubborn = sys::SpawnProcess({"/bin/sh", "-c", "trap '' TERM; exec sleep 30"}, {});
  ASSERT_GT(stubborn, 0);
  usleep(100 * 1000);  // the trap is set
  bool ran_at_once = false;
  // With nothing being stopped, the callback runs inside the call itself.
  sys::AfterProcessesStopped([&] { ran_at_once = true; });
  EXPECT_TRUE(ran_at_once);

  const auto start = std::chrono::steady_clock::now();
  sys::StopProcess(stubborn, 300);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_TRUE(sys::IsProcessStopping(stubborn));
  std::mutex lock;
  std::condition_variable done;
  bool ran = false;
  sys::AfterProcessesStopped([&] {
    // Notifying under the lock keeps the waiter from returning, and destroying the condition
    // variable, before notify_one is done.
    std::lock_guard<std::mutex> hold(lock);
    ran = true;
    done.notify_one();
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(done.wait_for(hold, std::chrono::seconds(5), [&] { return ran; }));
  }
  EXPECT_FALSE(sys::ProcessesStopping());
  // waitpid would give 0 for a child still running and its pid for a zombie; -1 means there is no
  // such child left.
  EXPECT_EQ(waitpid(stubborn, nullptr, WNOHANG), -1);  // reaped by the stopper
}

// A program that takes the first SIGTERM as its cue to say goodbye ends at
// the second, long before it would be killed.
TEST(Process, StopProcessAsksASecondTimeWhenTold) {
  testing_support::ScopedTempDir temp;
  const std::string mark = temp.file("second");
  // The first SIGTERM only installs a second handler, which writes the file and exits. The sleeps
  // are short because the shell runs a trap only after the current command has ended.
  const pid_t polite = sys::SpawnProcess(
      {"/bin/sh", "-c", "trap 'trap \"echo second > " + mark + "; exit 0\" TERM' TERM; while :; do sleep 0.01; done"},
      {});
  ASSERT_GT(polite, 0);
  usleep(100 * 1000);  // the trap is set
  sys::StopProcess(polite, 30000, 50);
  // The file is read only after this, when the shell has exited and its content is complete.
  sys::WaitForStoppedProcesses();
  std::ifstream in(mark);
  std::string word;
  in >> word;
  EXPECT_EQ(word, "second");
}

}  // namespace
