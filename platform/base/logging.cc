/*
 * Formats each log line in full, then writes it to the log file, if one is open, and to standard
 * error. One mutex guards the descriptor and both writes, so lines from different threads do not
 * mix and the file is not closed in the middle of a line.
 */
#include "platform/base/logging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace logging {
namespace {

// Atomic, so the level test in LOG needs no lock.
std::atomic<int> g_min_level{LOG_WARNING};
std::mutex g_file_mutex;
int g_fd = -1;

const char* SeverityName(Severity s) {
  switch (s) {
    case LOG_INFO:
      return "INFO";
    case LOG_WARNING:
      return "WARNING";
    default:
      return "ERROR";
  }
}

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // Gives up on an error and drops the rest of the text; logging does not report its own
    // failures.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

bool InitLogging(const std::string& path, Severity min_level) {
  SetMinLogLevel(min_level);
  std::lock_guard<std::mutex> lock(g_file_mutex);
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
  if (path.empty()) return true;
  // Unlinking first gives this run a new file, while a process that still has the old one open
  // keeps writing to that. If the open fails, lines still reach standard error.
  unlink(path.c_str());
  g_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  return g_fd >= 0;
}

void CloseLogFile() {
  std::lock_guard<std::mutex> lock(g_file_mutex);
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
}

void SetMinLogLevel(Severity level) { g_min_level = level; }
Severity GetMinLogLevel() { return static_cast<Severity>(g_min_level.load()); }

void WriteLogLine(Severity s, const char* file, int line, const std::string& message) {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  int millis =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char prefix[160];
  // The time reads month, day, then clock: 5 March, 14:07:09.042 becomes 0305/140709.042. snprintf
  // cuts a prefix that would not fit, so a long file name cannot overrun the buffer.
  std::snprintf(prefix, sizeof prefix, "[%d:%ld:%02d%02d/%02d%02d%02d.%03d:%s:%s(%d)] ", getpid(),
                static_cast<long>(syscall(SYS_gettid)), tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                millis, SeverityName(s), BaseName(file), line);
  std::string text = prefix + message;
  if (text.empty() || text.back() != '\n') text += '\n';

  std::lock_guard<std::mutex> lock(g_file_mutex);
  if (g_fd >= 0) {
    // Another process writing the same file (a second instance) must not
    // interleave with this line.
    flock(g_fd, LOCK_EX);
    WriteAll(g_fd, text);
    flock(g_fd, LOCK_UN);
  }
  WriteAll(STDERR_FILENO, text);
}

}  // namespace logging
