#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

// A virtual desktop (tests/test_support/ui_env: Xvfb and openbox) around every test
// of a binary whose programs open windows; $DISPLAY names it meanwhile.
class TestDesktop : public testing::Environment {
 public:
  // |state|: the desktop's folder (its display name, logs).
  explicit TestDesktop(std::string state) : state_(std::move(state)) {}
  void SetUp() override;
  void TearDown() override;

 private:
  int Run(const char* verb) const;
  std::string state_;
};

}  // namespace testing_support
