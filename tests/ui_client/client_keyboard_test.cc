// The window client without a mouse: Tab, the arrows, Return, Space, F10
// and Escape, against the lab.
#include <string>
#include <vector>

#include "tests/ui_client/client_window.h"

namespace {

using namespace client_window;

constexpr char kFocusLine[] = "MainFrame: focus ";
// The focus ring's colour (the palette's accent on dark).
constexpr char kRingColour[] = "8FB3FF";

// What the window's focus went to, in order ("menu_btn", "proxy_item_btn DEFree").
std::vector<std::string> FocusChanges(const std::string& log) {
  std::vector<std::string> changes;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(kFocusLine);
    if (at != std::string::npos) changes.push_back(line.substr(at + sizeof kFocusLine - 1));
  }
  return changes;
}

// The colour of the pixel where the focus ring of |box| runs on its left
// side ("" when unreadable).
std::string RingPixel(unsigned long window, const ui::Rect& box, int layout_width) {
  const double scale = WindowWidth(window) / static_cast<double>(layout_width);
  const int x = static_cast<int>((box.left - 3) * scale), y = static_cast<int>((box.top + box.bottom) / 2 * scale);
  const auto shot = RunProgram({"/bin/sh", "-c",
                                "xwd -silent -id " + std::to_string(window) + " | convert xwd:- -crop 1x1+" +
                                    std::to_string(x) + "+" + std::to_string(y) + " -format '%[hex:p{0,0}]' info:-"});
  return shot.out;
}

class ClientKeyboardTest : public ClientWindowTest {};

// Tab walks the controls in reading order with a ring around the focused
// one; the arrows choose a location and Return connects to it; Space on
// the focused Disconnect ends it.
TEST_F(ClientKeyboardTest, TabWalksTheWindowAndTheArrowsAndReturnConnectToTheThirdLocation) {
  lab_.SetServerList(LabServerList({1, 6}, "[1]", {"DE", "NL"}));
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 3);
  // The window opens with Connect focused, without a ring until a key moves it.
  ASSERT_TRUE(client.WaitForLog(std::string(kFocusLine) + "connect_btn", 1, 5000)) << client.log();
  const ui::Rect connect = main_.Box("connect_btn", "state_page_tab", 0);
  EXPECT_NE(RingPixel(window, connect, main_.width()), kRingColour);

  Keys(window, {"Tab"});
  ASSERT_TRUE(client.WaitForLog(std::string(kFocusLine) + "menu_btn", 1, 5000)) << client.log();
  EXPECT_EQ(RingPixel(window, main_.Box("menu_btn"), main_.width()), kRingColour);
  Keys(window, {"Tab", "Tab", "Tab", "Tab", "Tab"});
  ASSERT_TRUE(client.WaitForLog(std::string(kFocusLine) + "connect_btn", 2, 5000)) << client.log();
  EXPECT_EQ(RingPixel(window, connect, main_.width()), kRingColour);
  EXPECT_NE(RingPixel(window, main_.Box("menu_btn"), main_.width()), kRingColour);
  // The list is one stop, at its selected row (Optimal Location).
  const std::vector<std::string> walked = FocusChanges(client.log());
  EXPECT_EQ(walked, (std::vector<std::string>{"connect_btn", "menu_btn", "minibtn", "closebtn", "refreshbtn",
                                              "proxy_item_btn", "connect_btn"}))
      << client.log();
  Keys(window, {"shift+Tab"});
  ASSERT_TRUE(client.WaitForLog(std::string(kFocusLine) + "proxy_item_btn", 2, 5000)) << client.log();

  // Down twice: the third row, selected, not yet connected; Return connects.
  const std::string third = RowLine(client.log(), 2);
  const size_t quote = third.rfind("\" ");
  ASSERT_NE(quote, std::string::npos) << third;
  const std::string group = third.substr(quote + 2, third.find(' ', quote + 2) - quote - 2);
  Keys(window, {"Down", "Down"});
  ASSERT_TRUE(client.WaitForLog(std::string(kFocusLine) + "proxy_item_btn " + group, 1, 5000)) << client.log();
  EXPECT_EQ(Count(client.log(), "MainFrame: page 1"), 0u);
  Keys(window, {"Return"});
  ASSERT_TRUE(WaitForStatePage(client, 2, kConnectMs)) << client.log();
  EXPECT_NE(util::ReadFileText(install_.path("data/corvex.cfg")).find("\"last_location\":\"" + group + "\""),
            std::string::npos);

  // The connected page's one button: Tab reaches it, Space presses it.
  Keys(window, {"Tab"});
  const auto reached = [&] {
    const auto changes = FocusChanges(client.log());
    return !changes.empty() && changes.back() == "disconnect_btn";
  };
  for (int i = 0; i < 8 && !reached(); ++i) Keys(window, {"Tab"});
  ASSERT_TRUE(reached()) << client.log();
  Keys(window, {"space"});
  EXPECT_TRUE(client.WaitForLog("MainFrame: page 0", 1, 15000)) << client.log();
  EXPECT_EQ(client.Interrupt(), 0);
}

// F10 opens the main menu; the arrows, Right and Return switch the language;
// Escape closes the innermost menu first.
TEST_F(ClientKeyboardTest, F10OpensTheMenuWhoseArrowsAndReturnSwitchTheLanguage) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 2);
  const auto menus = [] {
    const auto found = RunProgram({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", "^MenuWnd$"});
    return Count(found.out, "\n");
  };
  Keys(window, {"F10"});
  ASSERT_TRUE(client.WaitForLog("MainMenu: open", 1, 5000)) << client.log();
  const unsigned long menu = WaitForWindow("MenuWnd");
  ASSERT_NE(menu, 0u);
  // The account row, then past the line: Feedback, Privacy, Terms, Language.
  Keys(menu, {"Down", "Down", "Down", "Down", "Down", "Right"});
  ASSERT_TRUE(WaitFor([&] { return menus() == 2; }, 5000));
  // In the sub-menu: English highlighted first, then Russian.
  Keys(menu, {"Escape"});
  ASSERT_TRUE(WaitFor([&] { return menus() == 1; }, 5000));
  Keys(menu, {"Right", "Down", "Return"});
  ASSERT_TRUE(client.WaitForLog("MainFrame: language ru", 1, 5000)) << client.log();
  EXPECT_TRUE(WaitFor([&] { return menus() == 0; }, 5000));

  // Up from nothing highlighted wraps to the last row, Quit.
  Keys(window, {"Menu"});
  ASSERT_TRUE(client.WaitForLog("MainMenu: open", 2, 5000)) << client.log();
  Keys(WaitForWindow("MenuWnd"), {"Escape"});
  EXPECT_TRUE(WaitFor([&] { return menus() == 0; }, 5000));
  Keys(window, {"F10"});
  ASSERT_TRUE(client.WaitForLog("MainMenu: open", 3, 5000)) << client.log();
  Keys(WaitForWindow("MenuWnd"), {"Up", "Return"});
  EXPECT_EQ(client.WaitForExit(30000), 0) << client.log();
}

}  // namespace
