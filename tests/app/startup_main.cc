// The start-up tests run the client with its window: on a desktop of their
// own (listing the tests needs none).
#include <gtest/gtest.h>

#include <cstring>

#include "tests/test_support/test_desktop.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  testing::InitGoogleTest(&argc, argv);
  if (!listing) {
    testing::AddGlobalTestEnvironment(new testing_support::TestDesktop(CORVEX_TEST_BIN_DIR "/startup-desktop"));
  }
  return RUN_ALL_TESTS();
}
