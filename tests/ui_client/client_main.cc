// The client's window tests run inside the end-to-end lab's client
// namespace (tests/e2e/lab_e2e) on a desktop of their own. Listing the tests
// needs neither.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/test_support/netns_exec.h"
#include "tests/test_support/test_desktop.h"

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
  if (!listing) testing::AddGlobalTestEnvironment(new testing_support::TestDesktop(CORVEX_UI_STATE));
  return RUN_ALL_TESTS();
}
