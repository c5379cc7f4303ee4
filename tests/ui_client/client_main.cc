// The client's window tests run inside the end-to-end lab's client
// namespace (tests/e2e/lab_e2e) on a desktop of their own (tests/ui_x/ui_env,
// started and stopped here). Listing the tests needs neither.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/test_support/netns_exec.h"

namespace {

// The virtual desktop around every test of the binary.
class Desktop : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(Run("up"), 0) << "the test desktop did not start";
    std::string display;
    std::ifstream(std::string(CORVEX_UI_STATE) + "/display") >> display;
    setenv("DISPLAY", display.c_str(), 1);
  }
  void TearDown() override { Run("down"); }

 private:
  static int Run(const char* verb) {
    return std::system((std::string("CORVEX_UI_STATE=" CORVEX_UI_STATE " " CORVEX_SOURCE_DIR "/tests/ui_x/ui_env ") + verb)
                           .c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("CORVEX_LAB_STATE", CORVEX_LAB_STATE, 0);
  setenv("CORVEX_STATE_DIR", CORVEX_LAB_STATE "/client-state", 0);
  setenv("GSETTINGS_BACKEND", "keyfile", 0);
  setenv("XDG_CONFIG_HOME", CORVEX_LAB_STATE "/client-state/xdg", 0);
  setenv("NO_AT_BRIDGE", "1", 0);
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing && !testing_support::RunInsideLabNamespace(argv)) return 1;
  testing::InitGoogleTest(&argc, argv);
  if (!listing) testing::AddGlobalTestEnvironment(new Desktop);
  return RUN_ALL_TESTS();
}
