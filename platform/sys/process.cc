#include "platform/sys/process.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/sys/pipe.h"
#include "platform/sys/run_dir.h"

namespace sys {

namespace {

// The fixed environment of every child: a set PATH, the C locale, and the
// trust store the client itself was given (the engines' TLS checks a node
// against it), nothing else of the caller's.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C"};
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// Between the clone and exec: only async-signal-safe calls, and nothing
// that writes to memory the parent uses (it is shared). Reports a failure's
// errno on |report| and ends. Not instrumented: the frames of a function that
// never returns would leave their marks on a stack that is unmapped after.
[[noreturn]] __attribute__((no_sanitize_address)) void ExecChild(char* const* argv, char* const* envp,
                                                                 const SpawnOptions& options, pid_t parent,
                                                                 int report) {
  auto fail = [report] {
    const int error = errno;
    (void)!write(report, &error, sizeof error);
  };
  // The parent may have gone before the signal was asked for.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
    fail();
    _exit(127);
  }
  int in = options.stdin_fd;
  if (in < 0) in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0 || dup2(in, 0) < 0 || (options.stdout_fd >= 0 && dup2(options.stdout_fd, 1) < 0) ||
      (options.stderr_fd >= 0 && dup2(options.stderr_fd, 2) < 0) ||
      (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0)) {
    fail();
    _exit(127);
  }
  // The client blocks its quit signals for its own signalfd; a child starts
  // with an empty mask and default handlers so that it can be terminated.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(argv[0], argv, envp);
  fail();
  _exit(127);
}

struct ChildStart {
  char* const* argv;
  char* const* envp;
  const SpawnOptions* options;
  pid_t parent;
  int report;
};

__attribute__((no_sanitize_address)) int ChildMain(void* start) {
  const auto* s = static_cast<const ChildStart*>(start);
  ExecChild(s->argv, s->envp, *s->options, s->parent, s->report);
}

// The child's own stack until it runs the program.
constexpr size_t kChildStackBytes = 64 * 1024;

}  // namespace

pid_t SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> fixed = ChildEnvironment();
  std::vector<char*> fixed_pointers;
  for (const auto& e : fixed) fixed_pointers.push_back(const_cast<char*>(e.c_str()));
  fixed_pointers.push_back(nullptr);
  char* const* envp = options.environment ? options.environment : fixed_pointers.data();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  // The child shares this process's memory and the parent waits until it
  // runs its program, as posix_spawn does: nothing of a large client's page
  // tables is copied. (posix_spawn itself cannot set the parent-death
  // signal.) Every signal stays blocked in the child until its handlers are
  // the defaults, so none of ours runs on its stack.
  void* stack = mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    close(report[0]);
    close(report[1]);
    return -1;
  }
  ChildStart start{args.data(), envp, &options, getpid(), report[1]};
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid =
      clone(ChildMain, static_cast<char*>(stack) + kChildStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  munmap(stack, kChildStackBytes);
  close(report[1]);
  int error = 0;
  ssize_t n;
  do {
    n = read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (pid < 0) return -1;
  if (n > 0) {  // the program never ran
    WaitProcess(pid);
    return -1;
  }
  return pid;
}

int WaitProcess(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}

int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output) {
  PipePair in, out;
  if (!in.Create() || !out.Create()) return -1;
  SpawnOptions options;
  options.stdin_fd = in.read_end();
  options.stdout_fd = out.write_end();
  options.stderr_fd = out.write_end();
  const pid_t pid = SpawnProcess(argv, options);
  out.CloseWrite();
  if (pid < 0) return -1;
  // Our own read end stays open until the end: a program that exits without
  // reading cannot make this write raise SIGPIPE, and small input never blocks.
  const int write_fd = in.TakeWrite();
  WriteAll(write_fd, input);
  close(write_fd);
  output->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out.read_end(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output->append(buffer, static_cast<size_t>(n));
  }
  const int status = WaitProcess(pid);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TerminateProcess(pid_t pid, int grace_ms) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  for (int waited = 0; waited < grace_ms; waited += 10) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    timespec ts{0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  kill(pid, SIGKILL);
  return WaitProcess(pid);
}

namespace {

// /proc/PID/stat from field 3 (the state) on, empty when unreadable. The
// command name before it may hold blanks and parentheses: fields count from
// the last ')'.
std::string StatFields(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? std::string() : text.substr(paren + 2);
}

}  // namespace

double ProcessStartTime(pid_t pid) {
  // The start time is field 22, in clock ticks after boot.
  const std::string after_name = StatFields(pid);
  if (after_name.empty()) return 0;
  std::istringstream fields(after_name);
  std::string field;
  for (int i = 3; i < 22 && fields >> field;) ++i;
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return 0;
  std::ifstream system_stat("/proc/stat");
  std::string key;
  unsigned long long boot = 0;
  while (system_stat >> key) {
    if (key == "btime" && system_stat >> boot) break;
  }
  if (boot == 0) return 0;
  return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string ProcessExecutablePath(pid_t pid) {
  char buf[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace sys

namespace sys {

std::vector<pid_t> FindEngineProcesses(const OwnEngine& engine) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (ProcessExecutablePath(static_cast<pid_t>(pid)) != engine.executable) continue;
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    if (argv0 == engine.install_path) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

namespace {

bool IsZombie(pid_t pid) {
  const std::string fields = StatFields(pid);
  return fields.empty() || fields[0] == 'Z';
}

class Stopper {
 public:
  static Stopper* Get() {
    static Stopper* stopper = new Stopper;  // its thread runs until the process ends
    return stopper;
  }

  void Add(pid_t pid, int grace_ms, int again_ms) {
    if (pid <= 0) return;
    std::lock_guard<std::mutex> lock(lock_);
    if (!thread_started_) {
      std::thread(&Stopper::Run, this).detach();
      thread_started_ = true;
    }
    for (const auto& s : stopping_) {
      if (s.pid == pid) return;
    }
    kill(pid, SIGTERM);
    const auto now = Clock::now();
    const auto again_at = again_ms > 0 ? now + std::chrono::milliseconds(again_ms) : Clock::time_point::max();
    stopping_.push_back({pid, again_at, now + std::chrono::milliseconds(grace_ms), false});
    wake_.notify_one();
  }

  bool Busy() {
    std::lock_guard<std::mutex> lock(lock_);
    return BusyLocked();
  }

  bool Holds(pid_t pid) {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& s : stopping_) {
      if (s.pid == pid) return true;
    }
    return false;
  }

  void After(std::function<void()> done) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (BusyLocked()) {
        after_.push_back(std::move(done));
        return;
      }
    }
    done();
  }

  void WaitIdle() {
    std::unique_lock<std::mutex> lock(lock_);
    idle_.wait(lock, [this] { return !BusyLocked(); });
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Stopping {
    pid_t pid;
    Clock::time_point again_at;
    Clock::time_point kill_at;
    bool killed;
  };

  // Until the work waiting for the processes' end has run, they are not
  // taken for gone: what starts next may rely on that work.
  bool BusyLocked() const { return !stopping_.empty() || running_after_; }

  static bool Ended(pid_t pid) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid) return true;
    if (r == 0) return false;
    // Not our child: gone, or a zombie its own parent will reap.
    return kill(pid, 0) != 0 || IsZombie(pid);
  }

  void Run() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      wake_.wait(lock, [this] { return !stopping_.empty() || !after_.empty(); });
      for (auto it = stopping_.begin(); it != stopping_.end();) {
        if (Ended(it->pid)) {
          it = stopping_.erase(it);
          continue;
        }
        const auto now = Clock::now();
        if (now >= it->again_at) {
          kill(it->pid, SIGTERM);
          it->again_at = Clock::time_point::max();
        }
        if (!it->killed && now >= it->kill_at) {
          kill(it->pid, SIGKILL);
          it->killed = true;
        }
        ++it;
      }
      if (stopping_.empty()) {
        std::vector<std::function<void()>> after;
        after.swap(after_);
        running_after_ = true;
        lock.unlock();
        for (auto& done : after) done();
        lock.lock();
        running_after_ = false;
        if (!BusyLocked() && after_.empty()) idle_.notify_all();
        continue;
      }
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      lock.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<Stopping> stopping_;
  std::vector<std::function<void()>> after_;
  bool running_after_ = false;
  bool thread_started_ = false;
};

}  // namespace

void StopProcess(pid_t pid, int grace_ms, int again_ms) { Stopper::Get()->Add(pid, grace_ms, again_ms); }
bool ProcessesStopping() { return Stopper::Get()->Busy(); }
bool IsProcessStopping(pid_t pid) { return Stopper::Get()->Holds(pid); }
void AfterProcessesStopped(std::function<void()> done) { Stopper::Get()->After(std::move(done)); }
void WaitForStoppedProcesses() { Stopper::Get()->WaitIdle(); }

}  // namespace sys
