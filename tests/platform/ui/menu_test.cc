// Skinned menus on the test desktop: highlight, sub-menus, clicks, Escape
// and a press elsewhere.
// gtest before the kit's headers: Xlib defines None.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/ui/menu.h"

#include <string>
#include <vector>

#include "platform/base/message_loop.h"
#include "platform/ui/skin_archive.h"
#include "platform/ui/x11_display.h"
#include "tests/platform/ui/pumping.h"
#include "tests/platform/ui/ui_fixture.h"
#include "tests/test_support/lab_client.h"

namespace {

using testing_support::RunUntil;
using testing_support::Xdotool;

// (--sync would wait for ever were the pointer there already.)
void MoveTo(int x, int y) { Xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1"}); }

class MenuTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ui::DisplayConnection::Get(), nullptr);
    ui::CMenuWnd::SetItemSelectObserver([this](const ui::Notify& n) {
      selects.push_back({static_cast<int>(n.wparam), static_cast<int>(n.lparam)});
    });
  }
  void TearDown() override {
    ui::CMenuWnd::CloseAll();
    ui::CMenuWnd::SetItemSelectObserver(nullptr);
    RunUntil([] { return false; }, 100);  // the closed menus delete themselves
  }

  // The test menu at (300, 300), items wired to |clicked|.
  ui::CMenuWnd* Open() {
    auto* menu = new ui::CMenuWnd(&archive_, "skin/");
    EXPECT_TRUE(menu->Init("menu.xml", {300, 300}));
    for (const char* name : {"open", "en", "ru", "exit"}) {
      ui::CMenuElementUI* item = menu->FindItem(name);
      EXPECT_NE(item, nullptr) << name;
      if (item) item->AttachDelegate([this, name](const ui::Notify&) { clicked.push_back(name); });
    }
    EXPECT_TRUE(RunUntil([&] { return menu->visible() && menu->manager().dirty().empty(); }));
    return menu;
  }

  const std::string bytes_ = testing_support::PackedTestSkin();  // the archive reads it in place
  ui::SkinArchive archive_{bytes_};
  std::vector<std::pair<int, int>> selects;
  std::vector<std::string> clicked;
};

TEST_F(MenuTest, HoverHighlightsASubMenuOpensAndAClickClosesEverything) {
  ui::CMenuWnd* menu = Open();
  EXPECT_EQ(menu->screen_rect(), (ui::Rect{300, 300, 460, 390}));
  MoveTo(350, 315);  // "open"
  EXPECT_TRUE(RunUntil([&] { return selects.size() == 1; }));
  MoveTo(350, 345);  // "lang": its sub-menu beside it
  EXPECT_TRUE(RunUntil([&] { return selects.size() == 2; }));
  EXPECT_EQ(selects, (std::vector<std::pair<int, int>>{{0, -1}, {1, 0}}));
  EXPECT_TRUE(menu->menu()->GetItemAt(1)->highlighted());
  EXPECT_FALSE(menu->menu()->GetItemAt(0)->highlighted());
  RunUntil([] { return false; }, 200);
  MoveTo(480, 345);  // into the sub-menu, over "en"
  MoveTo(480, 375);  // "ru"
  Xdotool({"click", "1"});
  EXPECT_TRUE(RunUntil([&] { return !clicked.empty(); })) << selects.size();
  EXPECT_EQ(clicked, (std::vector<std::string>{"ru"}));
  EXPECT_FALSE(ui::CMenuWnd::AnyOpen());
}

TEST_F(MenuTest, EscapeAndAPressElsewhereClose) {
  Open();
  Xdotool({"key", "Escape"});
  EXPECT_TRUE(RunUntil([] { return !ui::CMenuWnd::AnyOpen(); }));
  RunUntil([] { return false; }, 100);
  Open();
  MoveTo(100, 100);
  Xdotool({"click", "1"});
  EXPECT_TRUE(RunUntil([] { return !ui::CMenuWnd::AnyOpen(); }));
  EXPECT_TRUE(clicked.empty());
}

}  // namespace
