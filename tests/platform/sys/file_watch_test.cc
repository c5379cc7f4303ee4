// The resolver file's watch on a folder of the test's own: written in
// place, replaced by a rename, removed and made again, each is told; a
// neighbour's change is not.
#include "platform/sys/file_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "tests/test_support/process_runner.h"
#include "tests/test_support/temp_dir.h"

namespace {

using testing_support::WaitFor;

TEST(FileWatch, EveryWayAFileChangesIsToldAndOnlyThat) {
  const testing_support::ScopedTempDir dir;
  const std::string path = dir.file("resolv.conf");
  std::ofstream(path) << "nameserver 10.77.5.2\n";
  std::atomic<int> told{0};
  sys::FileWatch watch(path, [&] { ++told; });
  ASSERT_TRUE(watch.watching());

  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"written in place", [&] { std::ofstream(path) << "nameserver 192.0.2.1\n"; }},
      {"replaced by a rename",
       [&] {
         std::ofstream(dir.file("resolv.conf.new")) << "nameserver 192.0.2.2\n";
         std::filesystem::rename(dir.file("resolv.conf.new"), path);
       }},
      {"written in place after the rename", [&] { std::ofstream(path) << "nameserver 192.0.2.3\n"; }},
      {"removed", [&] { std::filesystem::remove(path); }},
      {"made again", [&] { std::ofstream(path) << "nameserver 192.0.2.4\n"; }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const int before = told;
    step.change();
    EXPECT_TRUE(WaitFor([&] { return told > before; }, 2000));
  }
  const int before = told;
  std::ofstream(dir.file("hosts")) << "127.0.0.1 localhost\n";
  EXPECT_FALSE(WaitFor([&] { return told > before; }, 300));
}

}  // namespace
