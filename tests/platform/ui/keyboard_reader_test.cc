// What the keyboard reaches and what a screen reader is told, decided from
// a layout alone (no display).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/accessible.h"
#include "platform/ui/controls.h"
#include "platform/ui/focus_order.h"
#include "platform/ui/layout_builder.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/skin_archive.h"
#include "tests/platform/ui/ui_fixture.h"

namespace {

// A caption with an icon button, a disabled one, a hidden one and a look; a
// scrolling list of four rows (a button under its labels); two labelled
// fields; two pages of which one shows.
constexpr char kLayout[] = R"(<Window size="300,400" focus="go">
  <VerticalLayout>
    <HorizontalLayout height="40">
      <Button name="menu" tooltip="Menu" width="40"/>
      <Button name="off" text="Off" enabled="false" width="40"/>
      <Button name="hidden" text="Hidden" visible="false" width="40"/>
      <Button name="look" text="A look" mouse="false" width="40"/>
    </HorizontalLayout>
    <VerticalLayout name="list" vscroll="true" height="100">
      <Control height="40"><Option name="row" group="g" userdata="A" selected="true" float="true" pos="0,0,300,40"/>
        <HorizontalLayout float="true" pos="0,0,300,40" mouse="false"><Label text="Alpha"/><Label text="10 ms"/></HorizontalLayout></Control>
      <Control height="40"><Option name="row" group="g" userdata="B" float="true" pos="0,0,300,40"/>
        <HorizontalLayout float="true" pos="0,0,300,40" mouse="false"><Label text="Beta"/><Label text="20 ms"/></HorizontalLayout></Control>
      <Control height="40"><Option name="row" group="g" userdata="C" float="true" pos="0,0,300,40"/>
        <HorizontalLayout float="true" pos="0,0,300,40" mouse="false"><Label text="Gamma"/></HorizontalLayout></Control>
      <Control height="40"><Option name="row" group="g" userdata="D" float="true" pos="0,0,300,40"/>
        <HorizontalLayout float="true" pos="0,0,300,40" mouse="false"><Label text="Delta"/></HorizontalLayout></Control>
    </VerticalLayout>
    <Label text="E-mail" height="20"/>
    <Edit name="mail" height="30"/>
    <Label text="Password" height="20"/>
    <Edit name="pass" password="true" height="30"/>
    <TabLayout name="tabs" height="40">
      <HorizontalLayout><Button name="go" text="Connect"/></HorizontalLayout>
      <HorizontalLayout><Button name="stop" text="Disconnect"/></HorizontalLayout>
    </TabLayout>
    <CheckBox name="lan" text="Local network" height="30"/>
  </VerticalLayout>
</Window>)";

ui::KeyInput Key(ui::Key key, bool shift = false) {
  ui::KeyInput input;
  input.key = key;
  input.shift = shift;
  return input;
}

std::string Who(const ui::Control* c) {
  if (!c) return "none";
  return c->userdata().empty() ? c->name() : c->name() + " " + c->userdata();
}

class KeyboardReaderTest : public testing::Test {
 protected:
  KeyboardReaderTest() : bytes_(testing_support::PackedTestSkin()), archive_(bytes_), manager_(&archive_, "skin/") {
    manager_.SetNotifySink([this](const ui::Notify& n) { notes.push_back(n.type + " " + Who(n.sender)); });
    manager_.AttachRoot(ui::BuildLayout(kLayout, "keyboard.xml", &manager_));
  }
  std::string Focused() const { return Who(manager_.focused()); }
  std::vector<std::string> TabWalk(int steps, bool backward = false) {
    std::vector<std::string> walked;
    for (int i = 0; i < steps; ++i) {
      EXPECT_TRUE(manager_.OnKey(Key(ui::Key::kTab, backward)));
      walked.push_back(Focused());
    }
    return walked;
  }

  std::string bytes_;  // the archive reads it in place
  ui::SkinArchive archive_;
  ui::PaintManager manager_;
  std::vector<std::string> notes;
};

TEST_F(KeyboardReaderTest, TabStopsAtWhatTakesInputInReadingOrderOnceForTheList) {
  // The layout's first focus, without a ring until a key moves it.
  EXPECT_EQ(Focused(), "go");
  EXPECT_FALSE(manager_.focus_visible());
  // Not the disabled, hidden or look-only buttons; the list at its
  // selected row; only the page that shows.
  EXPECT_EQ(TabWalk(6), (std::vector<std::string>{"lan", "menu", "row A", "mail", "pass", "go"}));
  EXPECT_TRUE(manager_.focus_visible());
  EXPECT_EQ(TabWalk(3, true), (std::vector<std::string>{"pass", "mail", "row A"}));
  static_cast<ui::TabLayout*>(manager_.FindControl("tabs"))->SelectItem(1);
  EXPECT_EQ(TabWalk(4), (std::vector<std::string>{"mail", "pass", "stop", "lan"}));
  // A press of the pointer hides the ring.
  manager_.OnButtonDown({1, 399});
  EXPECT_FALSE(manager_.focus_visible());
}

TEST_F(KeyboardReaderTest, ArrowsChooseInTheListWithoutPressingAndReturnPresses) {
  TabWalk(3);  // lan, menu, the list
  ASSERT_EQ(Focused(), "row A");
  notes.clear();
  struct Step {
    ui::Key key;
    const char* focused;
  } steps[] = {{ui::Key::kDown, "row B"}, {ui::Key::kDown, "row C"},     {ui::Key::kUp, "row B"},
               {ui::Key::kEnd, "row D"},  {ui::Key::kDown, "row D"},     {ui::Key::kHome, "row A"},
               {ui::Key::kUp, "row A"},   {ui::Key::kPageDown, "row B"}, {ui::Key::kPageUp, "row A"},
               {ui::Key::kRight, "row B"}};
  for (const auto& step : steps) {
    EXPECT_TRUE(manager_.OnKey(Key(step.key)));
    EXPECT_EQ(Focused(), step.focused);
    EXPECT_TRUE(static_cast<ui::Option*>(manager_.focused())->selected()) << step.focused;
  }
  // Choosing is no click; Return and Space are.
  for (const auto& note : notes) EXPECT_EQ(note.rfind("click", 0), std::string::npos) << note;
  EXPECT_TRUE(manager_.OnKey(Key(ui::Key::kReturn)));
  ui::KeyInput space;
  space.text = " ";
  TabWalk(3);  // the fields, then Connect
  ASSERT_EQ(Focused(), "go");
  EXPECT_TRUE(manager_.OnKey(space));
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "click row B"), 1);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "click go"), 1);
  // Arrows outside a group and Return without a focused button are the window's.
  EXPECT_FALSE(manager_.OnKey(Key(ui::Key::kDown)));
  manager_.SetFocus(nullptr);
  EXPECT_FALSE(manager_.OnKey(Key(ui::Key::kReturn)));
  // The list scrolled to keep the focused row in sight.
  TabWalk(2);
  ASSERT_EQ(Focused(), "row B");
  EXPECT_TRUE(manager_.OnKey(Key(ui::Key::kEnd)));
  auto* list = static_cast<ui::Layout*>(manager_.FindControl("list"));
  EXPECT_GT(list->scroll(), 0);
  EXPECT_LE(manager_.focused()->pos().bottom, list->pos().bottom);
}

// Names, roles and states, as a screen reader gets them.
TEST_F(KeyboardReaderTest, AReaderSeesWhatTakesInputAndTheTextsWithTheirNames) {
  using ui::a11y::Role;
  struct Seen {
    Role role;
    std::string name;
  };
  std::vector<Seen> seen;
  for (ui::Control* c : ui::a11y::ChildrenOf(manager_.root()))
    seen.push_back({ui::a11y::RoleOf(c), ui::a11y::NameOf(c)});
  const std::vector<std::pair<Role, std::string>> expected = {
      {Role::kPushButton, "Menu"},       {Role::kPushButton, "Off"},     {Role::kList, ""},
      {Role::kLabel, "E-mail"},          {Role::kText, "E-mail"},        {Role::kLabel, "Password"},
      {Role::kPasswordText, "Password"}, {Role::kPushButton, "Connect"}, {Role::kCheckBox, "Local network"},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].role, expected[i].first) << i;
    EXPECT_EQ(seen[i].name, expected[i].second) << i;
  }
  // The rows: list items named by their first label, the rest described.
  ui::Control* list = manager_.FindControl("list");
  const auto rows = ui::a11y::ChildrenOf(list);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(ui::a11y::RoleOf(rows[0]), Role::kListItem);
  EXPECT_EQ(ui::a11y::NameOf(rows[0]), "Alpha");
  EXPECT_EQ(ui::a11y::DescriptionOf(rows[0]), "10 ms");
  EXPECT_EQ(ui::a11y::ParentOf(rows[1]), list);
  EXPECT_EQ(ui::a11y::ParentOf(list), nullptr);
  using ui::a11y::Bit;
  const auto states = ui::a11y::StatesOf(rows[0], manager_.focused());
  EXPECT_TRUE(states & Bit(ui::a11y::kSelected));
  EXPECT_TRUE(states & Bit(ui::a11y::kShowing));
  EXPECT_FALSE(ui::a11y::StatesOf(rows[1], nullptr) & Bit(ui::a11y::kSelected));
  EXPECT_FALSE(ui::a11y::StatesOf(manager_.FindControl("off"), nullptr) & Bit(ui::a11y::kEnabled));
  EXPECT_TRUE(ui::a11y::StatesOf(manager_.FindControl("go"), manager_.focused()) & Bit(ui::a11y::kFocused));
  auto* lan = static_cast<ui::CheckBox*>(manager_.FindControl("lan"));
  EXPECT_FALSE(ui::a11y::StatesOf(lan, nullptr) & Bit(ui::a11y::kChecked));
  lan->Selected(true);
  EXPECT_TRUE(ui::a11y::StatesOf(lan, nullptr) & Bit(ui::a11y::kChecked));
  // The hidden page's button is not reachable.
  EXPECT_FALSE(ui::a11y::StatesOf(manager_.FindControl("stop"), nullptr) & Bit(ui::a11y::kShowing));
}

}  // namespace
