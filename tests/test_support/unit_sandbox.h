#pragma once

#include <string>
#include <vector>

namespace testing_support {

// |command| as the helper's shipped unit runs it (packaging/unit-sandbox
// reads the unit file itself), with |writable| paths kept writable: the
// test's stand-ins for the unit's run and state folders.
inline std::vector<std::string> InHelperUnit(
    const std::vector<std::string>& writable, const std::vector<std::string>& command,
    const std::string& unit = std::string(CORVEX_SOURCE_DIR) + "/packaging/debian/corvexvpn.corvexvpn-helper.service") {
  std::vector<std::string> argv = {std::string(CORVEX_SOURCE_DIR) + "/packaging/unit-sandbox", unit};
  for (const auto& path : writable) argv.insert(argv.end(), {"--rw", path});
  argv.push_back("--");
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

}  // namespace testing_support
