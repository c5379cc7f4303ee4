// The window tests run on the virtual desktop of tests/test_support/ui_env, one UI
// loop for the whole run (the display connection stays bound to it).
// Listing the tests (at build time) needs no display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/base/message_loop.h"

int main(int argc, char** argv) {
  const char* state = std::getenv("CORVEX_UI_STATE");
  std::string display;
  if (state) std::getline(std::ifstream(std::string(state) + "/display"), display);
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
