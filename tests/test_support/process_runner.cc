/*
 * Runs other programs for the tests and prepares installations for them to run from. RunProgram
 * feeds input, collects both output streams and waits for the end, while BackgroundProgram keeps a
 * child running until it is stopped or the object goes away. StoppedProcess freezes a process
 * named by a pid file, and InstallCopy builds an installation in a temporary folder.
 */
#include "tests/test_support/process_runner.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/sys/pipe.h"
#include "platform/sys/process.h"

namespace testing_support {

namespace {

sys::SpawnOptions InheritingEnvironment() {
  sys::SpawnOptions options;
  options.environment = environ;  // the test's settings reach the program
  return options;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  RunResult result;
  sys::PipePair in, out, err;
  if (!in.Create() || !out.Create() || !err.Create()) return result;
  // The inputs here are small: the pipe's buffer holds them before the start.
  if (write(in.write_end(), input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    return result;
  }
  // Closing our write end lets the program see end of input once it has read everything.
  in.CloseWrite();
  sys::SpawnOptions options = InheritingEnvironment();
  options.stdin_fd = in.read_end();
  options.stdout_fd = out.write_end();
  options.stderr_fd = err.write_end();
  pid_t pid = sys::SpawnProcess(argv, options);
  in.Close();
  // The parent must drop its own write ends, or the reads below would never reach end of file.
  out.CloseWrite();
  err.CloseWrite();
  if (pid < 0) return result;

  pollfd fds[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // Both pipes are drained together; reading one to its end first could block a program that fills
  // the other.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // Two minutes without output or a hang-up on either pipe ends the reading.
    if (poll(fds, 2, 120000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        // poll ignores negative descriptors, so -1 marks a finished stream; the PipePair still
        // owns the real one.
        fds[i].fd = -1;
        continue;
      }
      sinks[i]->append(buf, static_cast<size_t>(n));
    }
  }
  result.status = sys::WaitProcess(pid);
  return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv)
    : pid_(sys::SpawnProcess(argv, InheritingEnvironment())) {}

BackgroundProgram::~BackgroundProgram() {
  // pid_ is positive only while the program was started and not yet waited for.
  if (pid_ > 0) sys::TerminateProcess(pid_, 2000);
}

int BackgroundProgram::Stop(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  return Wait();
}

int BackgroundProgram::Wait() {
  int status = sys::WaitProcess(pid_);
  // Forgotten once reaped, since the kernel may give the number to another process that the
  // destructor would then hit.
  pid_ = -1;
  return status;
}

StoppedProcess::StoppedProcess(const std::string& pid_file) {
  pid_t pid = 0;
  // A missing or empty file leaves no valid pid. The check for pid > 0 matters: kill with 0 would
  // stop the test's own process group.
  if (std::ifstream(pid_file) >> pid && pid > 0 && kill(pid, SIGSTOP) == 0) pid_ = pid;
}

void StoppedProcess::Resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
  // Cleared so that a second Resume does nothing.
  pid_ = -1;
}

InstallCopy::InstallCopy() {
  char templ[] = "/tmp/corvex-install-XXXXXX";
  dir_ = mkdtemp(templ);
  const std::string dist = CORVEX_DIST_DIR;
  // With its engines beside it, the copy is a self-contained installation
  // whatever else the machine has installed (the package test's, say).
  // CORVEX_CLIENT_BINARY puts another build of the client in the copy (the
  // sanitizer build's, from scripts/fuzz).
  const char* client = std::getenv("CORVEX_CLIENT_BINARY");
  const std::string client_binary = client && *client ? client : dist + "/corvexvpn";
  // The settings file is removed so the client starts without saved ones. Driver32 is linked
  // rather than copied, so changes inside it would reach the dist folder.
  std::string command = "cp -r '" + client_binary + "' '" + dist + "/corvexdata' '" + dist + "/deploy.json' '" + dist +
                        "/data' '" + dir_ + "/' && rm -f '" + dir_ + "/data/corvex.cfg' && ln -s '" + dist +
                        "/Driver32' '" + dir_ + "/Driver32'";
  // A test cannot go on with half an installation, so a failed command ends the process.
  if (std::system(command.c_str()) != 0) abort();
}

InstallCopy::~InstallCopy() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

std::string InstallCopy::ReadFile(const std::string& name) const {
  // A file that cannot be opened reads as empty; use Exists to tell the two apart.
  std::ifstream in(path(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void InstallCopy::WriteFile(const std::string& name, const std::string& contents) const {
  // Replaces the whole file, creating it if needed, but not a missing folder.
  std::ofstream(path(name), std::ios::binary) << contents;
}

bool InstallCopy::Exists(const std::string& name) const { return access(path(name).c_str(), F_OK) == 0; }

}  // namespace testing_support
