#pragma once

#include <map>
#include <string>
#include <vector>

namespace base {

// Switches are arguments starting with "--", "-" or "/"; "name=value" gives
// a value; a bare "--" ends switch parsing (the rest are plain arguments).
// Names are compared without regard to ASCII case.
class CommandLine {
 public:
  CommandLine() = default;
  explicit CommandLine(const std::vector<std::string>& argv);

  // The process-wide instance; Init fills it once from main()'s arguments.
  static void Init(int argc, const char* const* argv);
  static CommandLine* ForCurrentProcess();
  static void Reset();

  bool HasSwitch(const std::string& name) const;
  // Empty when the switch is absent or has no value.
  std::string GetSwitchValueASCII(const std::string& name) const;
  const std::vector<std::string>& GetArgs() const { return args_; }
  const std::string& GetProgram() const { return program_; }
  // Every argument joined by single blanks, as the process received them.
  const std::string& GetCommandLineString() const { return raw_; }

 private:
  std::string program_;
  std::string raw_;
  std::map<std::string, std::string> switches_;  // lower-case names
  std::vector<std::string> args_;
};

}  // namespace base
