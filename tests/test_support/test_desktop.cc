#include "tests/test_support/test_desktop.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace testing_support {

void TestDesktop::SetUp() {
  // A failed environment would only skip the tests, which reads as a pass:
  // without a desktop the run has failed.
  if (Run("up") != 0) {
    std::fprintf(stderr, "the test desktop did not start\n");
    std::exit(1);
  }
  std::string display;
  std::ifstream(state_ + "/display") >> display;
  setenv("DISPLAY", display.c_str(), 1);
}

void TestDesktop::TearDown() { Run("down"); }

int TestDesktop::Run(const char* verb) const {
  const std::string command =
      "CORVEX_UI_STATE='" + state_ + "' '" CORVEX_SOURCE_DIR "/tests/test_support/ui_env' " + verb;
  return std::system(command.c_str());
}

}  // namespace testing_support
