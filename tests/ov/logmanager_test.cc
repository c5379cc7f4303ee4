/*
 * Covers two separate logs: the diagnostic log behind LOG and LogPrintf, and the status log that
 * LogManager writes through spdlog. Each test logs lines above and below the current level, then
 * reads the file back to see which ones arrived. A shared counter shows whether the arguments of
 * skipped lines were evaluated at all. Both logs are process-wide, so the tests set level and path
 * themselves.
 */
#include "ov/util/logmanager.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "platform/base/logging.h"
#include "tests/test_support/temp_dir.h"
#include "util/text.h"

namespace {

// Counts the evaluations of a log argument; each test sets it back to 0 before it starts logging.
int g_evaluated = 0;
std::string Expensive() {
  ++g_evaluated;
  return "expensive";
}

TEST(DiagnosticLog, InformationLinesAreSkippedUnformattedBelowTheLevel) {
  testing_support::ScopedTempDir temp;
  const std::string path = temp.file("vpn_corvex.log");
  ASSERT_TRUE(logging::InitLogging(path, logging::LOG_WARNING));
  g_evaluated = 0;
  // The level is WARNING, so the macro must skip the whole statement, including the call to
  // Expensive.
  LOG(INFO) << Expensive();
  VxGlue::LogPrintf("%s", "printf info");
  LOG(WARNING) << "kept " << 42;
  EXPECT_EQ(g_evaluated, 0);
  std::string text = util::ReadFileText(path);
  EXPECT_EQ(text.find("printf info"), std::string::npos);
  EXPECT_NE(text.find("WARNING:logmanager_test.cc("), std::string::npos);  // file and line
  EXPECT_NE(text.find("kept 42"), std::string::npos);

  // A new start replaces the file.
  ASSERT_TRUE(logging::InitLogging(path, logging::LOG_INFO));
  LOG(INFO) << Expensive();
  VxGlue::LogPrintf("%s=%d", "count", 7);
  text = util::ReadFileText(path);
  EXPECT_EQ(text.find("kept 42"), std::string::npos);
  EXPECT_NE(text.find("expensive"), std::string::npos);
  EXPECT_NE(text.find("count=7"), std::string::npos);
  EXPECT_EQ(g_evaluated, 1);
  // The setup is shared by the whole process, so the level goes back to WARNING for whatever runs
  // next.
  logging::InitLogging("", logging::LOG_WARNING);
}

TEST(LogManager, SilentUntilInitWithTheEnableRequest) {
  testing_support::ScopedTempDir temp;
  const std::string& dir = temp.path();
  auto* manager = VxGlue::LogManager::Instance();
  manager->SetDirectory(dir);
  g_evaluated = 0;
  VX_LOG(info, "before init {}", Expensive());
  EXPECT_EQ(g_evaluated, 0);
  struct stat st;
  EXPECT_NE(stat((dir + "/vpn_status.log").c_str(), &st), 0);  // no file left behind

  // The order matters: level and enable request are set first, and Init then acts on them. Level 2
  // lets info lines through but not debug lines.
  manager->SetLevelSetting(2);
  manager->SetEnableRequest(true);
  manager->Init();
  ASSERT_TRUE(manager->initialised());
  ASSERT_TRUE(manager->enabled());
  EXPECT_FALSE(manager->debug_enabled());
  VX_DEBUG("debug line {}", Expensive());
  VX_LOG(info, "CreateKey {} success", "PolicyAgent");
  manager->Release();
  // Two pool threads may handle a flush before an earlier write; after the
  // pool has drained (shutdown joins it) the sink itself is flushed.
  spdlog::shutdown();
  // The manager keeps its own reference to the logger, so the sink can still be reached after the
  // shutdown.
  manager->logger()->sinks().front()->flush();
  EXPECT_EQ(g_evaluated, 0);

  std::string text = util::ReadFileText(dir + "/vpn_status.log");
  EXPECT_EQ(text.find("debug line"), std::string::npos);
  // The expected line has a time with milliseconds, the level padded to five characters (" info"),
  // a number in brackets and then the formatted message.
  std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[ info\] \[\d+\] CreateKey PolicyAgent success)");
  EXPECT_TRUE(std::regex_search(text, line)) << text;
  EXPECT_NE(text.find("Init - LogManager"), std::string::npos);
  EXPECT_NE(text.find("LogManager Init Release!"), std::string::npos);
}

}  // namespace
