// The command-line parser on arbitrary argument vectors (split at zero bytes).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/command_line.h"

// Builds an argument vector from the input behind a fixed program name, then aborts if a switch or
// its value depends on the letter case of the name asked for.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> argv{"corvexvpn"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      argv.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  // The last piece has no zero byte behind it; empty input still gives one empty argument.
  argv.push_back(current);
  base::CommandLine cl(argv);
  for (const char* name : {"listName", "LISTNAME", "ip", "protocol_type", "enable_logging"}) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (cl.HasSwitch(name) != cl.HasSwitch(upper)) abort();
    if (cl.GetSwitchValueASCII(name) != cl.GetSwitchValueASCII(upper)) abort();
  }
  // The 1 is the program name.
  if (cl.GetArgs().size() + 1 > argv.size()) abort();
  return 0;
}
