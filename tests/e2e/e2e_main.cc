// The end-to-end tests run inside the client-side namespace of the e2e lab
// (made by tests/e2e/lab_e2e). Listing the tests (at build time) needs no
// lab and stays outside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/base/logging.h"
#include "tests/test_support/netns_exec.h"

int main(int argc, char** argv) {
  // The lab's state and the client's state directory (kept out of
  // /var/lib), unless the caller chose others.
  setenv("CORVEX_LAB_STATE", CORVEX_LAB_STATE, 0);
  setenv("CORVEX_STATE_DIR", CORVEX_LAB_STATE "/client-state", 0);
  // Every state change touches the system proxy: a keyfile of the lab's.
  setenv("GSETTINGS_BACKEND", "keyfile", 0);
  setenv("XDG_CONFIG_HOME", CORVEX_LAB_STATE "/client-state/xdg", 0);
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing && !testing_support::RunInsideLabNamespace(argv)) return 1;
  // The client's whole log on standard error: ctest shows it with a failure.
  logging::SetMinLogLevel(logging::LOG_INFO);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
