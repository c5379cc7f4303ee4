/*
 * Pins how an argument list is split into switches with values and plain arguments, and how the
 * process-wide instance is filled. That instance is shared by the whole process, so the test using
 * it resets it before and after.
 */
#include "platform/base/command_line.h"

#include <gtest/gtest.h>

namespace {

// An absent switch and one without a value both read as an empty string, so presence is checked
// separately from the value.
struct Case {
  std::vector<std::string> argv;
  std::string name;
  bool present;
  std::string value;
};

TEST(CommandLine, SwitchForms) {
  // Names match in any letter case. When a switch is repeated the last one wins: "--ip=a" followed
  // by "--ip=b" gives "b".
  const Case cases[] = {
      {{"p", "--listName=x"}, "listName", true, "x"},
      {{"p", "--LISTNAME=x"}, "listName", true, "x"},
      {{"p", "-listname=x"}, "LiStNaMe", true, "x"},
      {{"p", "/listName=x"}, "listname", true, "x"},
      {{"p", "--enable_logging"}, "enable_logging", true, ""},
      {{"p", "--ip=1.2.3.4=5"}, "ip", true, "1.2.3.4=5"},  // value runs to the end
      {{"p", "--protocol_type="}, "protocol_type", true, ""},
      {{"p", "--", "--listName=x"}, "listName", false, ""},  // bare "--" ends switches
      {{"p", "listName=x"}, "listName", false, ""},
      {{"p", "-"}, "", false, ""},
      {{"p", "--ip=a", "--ip=b"}, "ip", true, "b"},
  };
  for (const auto& c : cases) {
    base::CommandLine cl(c.argv);
    SCOPED_TRACE(c.argv.back());
    EXPECT_EQ(cl.HasSwitch(c.name), c.present);
    EXPECT_EQ(cl.GetSwitchValueASCII(c.name), c.value);
  }
}

TEST(CommandLine, KeepsPlainArgumentsAndRawText) {
  base::CommandLine cl({"prog", "a", "--x", "--", "-b", "/c"});
  // The bare "--" is left out of the plain arguments but kept in the raw text. After it, "-b" and
  // "/c" count as plain although they look like switches.
  EXPECT_EQ(cl.GetArgs(), (std::vector<std::string>{"a", "-b", "/c"}));
  EXPECT_EQ(cl.GetCommandLineString(), "prog a --x -- -b /c");
  EXPECT_EQ(cl.GetProgram(), "prog");
}

TEST(CommandLine, ProcessInstanceIsFilledOnce) {
  const char* first[] = {"p", "--a=1"};
  const char* second[] = {"p", "--a=2"};
  // Init() has no effect on an instance that is already filled, so one left over from earlier
  // would hide the values given here.
  base::CommandLine::Reset();
  base::CommandLine::Init(2, first);
  base::CommandLine::Init(2, second);
  EXPECT_EQ(base::CommandLine::ForCurrentProcess()->GetSwitchValueASCII("a"), "1");
  base::CommandLine::Reset();
}

}  // namespace
