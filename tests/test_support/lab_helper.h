#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/state_store.h"
#include "tests/test_support/lab_install.h"
#include "tests/test_support/process_runner.h"
#include "tests/test_support/temp_dir.h"
#include "tests/test_support/unit_sandbox.h"

namespace testing_support {

// corvexvpn-helper of the test's installation, in the test's namespace, on
// a socket of its own, for the desktop user's group.
class LabHelper {
 public:
  static constexpr int kGraceMs = 1500;
  // |unit|: the unit whose restrictions it runs under (the shipped one by
  // default); |visible|: folders of the test it sees nonetheless (a private
  // system bus's). Its output and log go to log().
  explicit LabHelper(const LabInstall& install, const std::string& vici = "", const std::string& unit = "",
                     std::vector<std::string> visible = {})
      : program_(install.path("corvexvpn-helper")),
        install_dir_(install.path("")),
        vici_(vici),
        unit_(unit),
        visible_(std::move(visible)) {
    EXPECT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    socket_ = dir_.path() + "/run/helper.sock";
    Start();
  }
  void Start() {
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     "exec \"$0\" \"$@\" >>" + log() + " 2>&1",
                                     program_,
                                     "--socket=" + socket_,
                                     "--group=60100",
                                     "--grace-ms=" + std::to_string(kGraceMs)};
    if (!vici_.empty()) argv.push_back("--vici=" + vici_);
    // Under the shipped unit's restrictions; its run and state folders are
    // the test's.
    // A killed helper's socket is still there: the new one's is waited for.
    unlink(socket_.c_str());
    std::vector<std::string> writable = {dir_.path(), install_dir_, sys::StateDirectory()};
    writable.insert(writable.end(), visible_.begin(), visible_.end());
    program_runner_ = std::make_unique<BackgroundProgram>(unit_.empty() ? InHelperUnit(writable, argv)
                                                                        : InHelperUnit(writable, argv, unit_));
    EXPECT_TRUE(WaitFor([&] { return access(socket_.c_str(), F_OK) == 0; }, 5000));
  }
  void Kill() {
    program_runner_->Stop(SIGKILL);
    program_runner_.reset();
  }
  const std::string& socket() const { return socket_; }
  pid_t pid() const { return program_runner_->pid(); }
  std::string log() const { return dir_.path() + "/helper.log"; }

 private:
  std::string program_;
  std::string install_dir_;
  std::string vici_;
  std::string unit_;
  std::vector<std::string> visible_;
  ScopedTempDir dir_;
  std::string socket_;
  std::unique_ptr<BackgroundProgram> program_runner_;
};

}  // namespace testing_support
