#include "tests/test_support/test_desktop.h"

#include <cstdlib>
#include <fstream>

namespace testing_support {

void TestDesktop::SetUp() {
  ASSERT_EQ(Run("up"), 0) << "the test desktop did not start";
  std::string display;
  std::ifstream(state_ + "/display") >> display;
  setenv("DISPLAY", display.c_str(), 1);
}

void TestDesktop::TearDown() { Run("down"); }

int TestDesktop::Run(const char* verb) const {
  const std::string command =
      "CORVEX_UI_STATE='" + state_ + "' '" CORVEX_SOURCE_DIR "/tests/ui_x/ui_env' " + verb;
  return std::system(command.c_str());
}

}  // namespace testing_support
