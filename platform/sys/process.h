#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace sys {

struct SpawnOptions {
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: inherit
  int stderr_fd = -1;  // -1: inherit
  std::string working_dir;
  // nullptr: the fixed environment every child of the client gets (a set
  // PATH, LANG=C, the client's SSL_CERT_FILE / SSL_CERT_DIR, nothing else of
  // the caller's); tests hand over their own.
  char* const* environment = nullptr;
};

// Starts |argv[0]| (a path, not searched) with only the given descriptors
// open besides the standard ones, default signal handling and no signal
// blocked. The child gets SIGTERM when the thread that started it ends (so
// also when the client dies, however it dies). Returns the pid, or -1 when
// the program could not be started.
pid_t SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options);

// Sends SIGTERM, waits up to |grace_ms|, then SIGKILL; reaps the child.
// Returns the wait status, or -1 when |pid| was not our child.
int TerminateProcess(pid_t pid, int grace_ms);

// Waits for the child to end; the wait status, or -1.
int WaitProcess(pid_t pid);

// Runs |argv| to its end with |input| (small: it must fit a pipe's buffer)
// on standard input; its standard output and error end up in |output|.
// Returns the exit code, -1 when it could not be started or did not exit.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output);

// When a running process started, in seconds since 1970; 0 when it does not
// run (or cannot be seen).
double ProcessStartTime(pid_t pid);

// The resolved path of a running process's executable, empty when unknown.
std::string ProcessExecutablePath(pid_t pid);

}  // namespace sys

namespace sys {

// A program of this installation as it runs: started as |install_path|
// (its argv[0]) and running the executable |executable| (the resolved path;
// for a wrapper script, the program the script executes).
struct OwnEngine {
  std::string install_path;
  std::string executable;
};

// The pids running |engine|, in /proc order. Another program that merely
// carries the same file name never matches.
std::vector<pid_t> FindEngineProcesses(const OwnEngine& engine);

// Ends a process (our child or not) without making the caller wait: SIGTERM
// now, SIGKILL once |grace_ms| have passed and it still runs; a child is
// reaped. With |again_ms| > 0 a second SIGTERM follows after that long: a
// program that takes the first as its cue to say goodbye to a peer, and
// then waits, ends at the second. The waiting is done by one stopper thread
// for the whole process, so the UI thread never blocks on a process that
// takes its time.
void StopProcess(pid_t pid, int grace_ms, int again_ms = 0);
// Whether a process handed to StopProcess still runs.
bool ProcessesStopping();
bool IsProcessStopping(pid_t pid);
// Runs |done| once every process handed over so far has ended and the work
// queued here before it has run: at once on this thread when nothing is left,
// else, in order, on the stopper's thread.
void AfterProcessesStopped(std::function<void()> done);
// Blocks until every process handed over so far has ended and the work
// queued for that has run.
void WaitForStoppedProcesses();

}  // namespace sys
