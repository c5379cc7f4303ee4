#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int status = -1;  // wait status
  std::string out;
  std::string err;
};

// Runs |argv| with |input| on standard input and collects both outputs.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "");

// A program left running in the background; killed when destroyed.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(const std::vector<std::string>& argv);
  ~BackgroundProgram();
  pid_t pid() const { return pid_; }
  // Sends |signal| and waits; the wait status.
  int Stop(int signal);
  // Waits for the program to end by itself; the wait status.
  int Wait();

 private:
  pid_t pid_ = -1;
};

// A private copy of the install tree (executables, data/, deploy.json) in a
// fresh temporary folder, removed when destroyed.
class InstallCopy {
 public:
  InstallCopy();
  ~InstallCopy();
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string ReadFile(const std::string& name) const;
  void WriteFile(const std::string& name, const std::string& contents) const;
  bool Exists(const std::string& name) const;

 private:
  std::string dir_;
};

// The daemon whose pid file is |pid_file|, stopped (SIGSTOP) for as long as
// this lives: a frozen process, not a dead one. It is resumed when this
// goes, also when a test fails on the way; Resume resumes it earlier.
class StoppedProcess {
 public:
  explicit StoppedProcess(const std::string& pid_file);
  ~StoppedProcess() { Resume(); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  // Whether the pid file named a process that is stopped now.
  bool stopped() const { return pid_ > 0; }
  void Resume();

 private:
  pid_t pid_ = -1;
};

// Polls |predicate| for up to |timeout_ms|.
template <typename Pred>
bool WaitFor(Pred predicate, int timeout_ms);

}  // namespace testing_support

#include <chrono>
#include <thread>

template <typename Pred>
bool testing_support::WaitFor(Pred predicate, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return predicate();
}
