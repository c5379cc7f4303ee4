// Leftover engine processes: only the client's own engine programs are ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "platform/sys/process.h"
#include "privileged/privileged_ops.h"
#include "tests/test_support/temp_dir.h"

namespace {

bool Alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

TEST(EndStrayEngines, EndsOneOwnEngineProcessPerCallAndNothingElse) {
  // core/v2ray beside this binary, as in the install tree (a link to the
  // program, which is what the build does for v2ray).
  const std::string core = std::string(CORVEX_TEST_BIN_DIR) + "/core";
  std::filesystem::create_directories(core);
  std::filesystem::remove(core + "/v2ray");
  std::filesystem::create_symlink("/bin/sleep", core + "/v2ray");
  // The same program under another path, and a copy carrying our name.
  testing_support::ScopedTempDir other;
  std::filesystem::create_directories(other.path() + "/core");
  std::filesystem::copy_file("/bin/sleep", other.path() + "/core/v2ray");

  const auto ops = MakeInProcessOps(CORVEX_TEST_BIN_DIR, std::string());
  EXPECT_FALSE(ops->EndStrayEngines());
  const pid_t ours1 = sys::SpawnProcess({core + "/v2ray", "30"}, {});
  const pid_t ours2 = sys::SpawnProcess({core + "/v2ray", "30"}, {});
  const pid_t plain = sys::SpawnProcess({"/bin/sleep", "30"}, {});
  const pid_t copy = sys::SpawnProcess({other.path() + "/core/v2ray", "30"}, {});
  ASSERT_TRUE(ours1 > 0 && ours2 > 0 && plain > 0 && copy > 0);

  EXPECT_TRUE(ops->EndStrayEngines());
  sys::WaitForStoppedProcesses();
  EXPECT_EQ(Alive(ours1) + Alive(ours2), 1);
  EXPECT_TRUE(ops->EndStrayEngines());
  sys::WaitForStoppedProcesses();
  EXPECT_FALSE(Alive(ours1) || Alive(ours2));
  EXPECT_FALSE(ops->EndStrayEngines());
  EXPECT_TRUE(Alive(plain));
  EXPECT_TRUE(Alive(copy));

  for (pid_t pid : {plain, copy}) sys::TerminateProcess(pid, 100);
  std::filesystem::remove_all(core);
}

}  // namespace
