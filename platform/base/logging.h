#pragma once

#include <sstream>
#include <string>

// The process's diagnostic log: one file, replaced at every start, with each
// line also copied to standard error. Statements below the minimum level are
// skipped before their message is built.
namespace logging {

enum Severity { LOG_INFO = 0, LOG_WARNING = 1, LOG_ERROR = 2 };

// Deletes any old file at |path| and starts a new one. An empty path logs to
// standard error only.
bool InitLogging(const std::string& path, Severity min_level);
void CloseLogFile();
void SetMinLogLevel(Severity level);
Severity GetMinLogLevel();
inline bool ShouldLog(Severity s) { return s >= GetMinLogLevel(); }

// Writes one complete line (prefix added here) to the file and standard error.
void WriteLogLine(Severity s, const char* file, int line, const std::string& message);

class LogMessage {
 public:
  LogMessage(const char* file, int line, Severity severity) : file_(file), line_(line), severity_(severity) {}
  ~LogMessage() { WriteLogLine(severity_, file_, line_, stream_.str()); }
  std::ostream& stream() { return stream_; }

 private:
  const char* file_;
  int line_;
  Severity severity_;
  std::ostringstream stream_;
};

// Swallows the stream expression's value so LOG can be a single expression.
struct LogVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace logging

#define LOG(severity)                              \
  !::logging::ShouldLog(::logging::LOG_##severity) \
      ? (void)0                                    \
      : ::logging::LogVoidify() & ::logging::LogMessage(__FILE__, __LINE__, ::logging::LOG_##severity).stream()
