/*
 * Splits the program's arguments once, in the constructor, into switches and plain arguments, and
 * answers lookups from the result. Names are lowered both when stored and when looked up, which is
 * what makes them match in any case. Init must come before ForCurrentProcess, which returns null
 * until then.
 */
#include "platform/base/command_line.h"

#include <memory>

namespace base {
namespace {

std::unique_ptr<CommandLine> g_current;

std::string AsciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Length of the switch prefix of |arg|, 0 when it is not a switch.
size_t SwitchPrefixLength(const std::string& arg) {
  // The size tests leave a lone "-" as a plain argument; the constructor handles a bare "--"
  // before asking here.
  if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) return 2;
  if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/')) return 1;
  return 0;
}

}  // namespace

CommandLine::CommandLine(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  program_ = argv[0];
  raw_ = argv[0];
  bool parse_switches = true;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    raw_ += ' ';
    raw_ += arg;
    if (parse_switches && arg == "--") {
      parse_switches = false;
      continue;
    }
    size_t prefix = parse_switches ? SwitchPrefixLength(arg) : 0;
    if (prefix == 0) {
      args_.push_back(arg);
      continue;
    }
    std::string body = arg.substr(prefix);
    size_t eq = body.find('=');
    // Without "=", eq is npos and the whole body is the name. Only the first "=" splits:
    // "--Key=a=b" gives "key" and "a=b".
    std::string name = AsciiLower(body.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : body.substr(eq + 1);
    switches_[name] = value;  // a later repeat wins
  }
}

void CommandLine::Init(int argc, const char* const* argv) {
  // Later calls change nothing until Reset.
  if (g_current) return;
  g_current = std::make_unique<CommandLine>(std::vector<std::string>(argv, argv + argc));
}

CommandLine* CommandLine::ForCurrentProcess() { return g_current.get(); }

void CommandLine::Reset() { g_current.reset(); }

bool CommandLine::HasSwitch(const std::string& name) const { return switches_.count(AsciiLower(name)) != 0; }

std::string CommandLine::GetSwitchValueASCII(const std::string& name) const {
  auto it = switches_.find(AsciiLower(name));
  return it == switches_.end() ? std::string() : it->second;
}

}  // namespace base
