// Layouts built into control trees, without a display.
#include <gtest/gtest.h>

#include "platform/ui/controls.h"
#include "tests/platform/ui/ui_fixture.h"

namespace {

using testing_support::TestSkin;

// Integer midpoint of the control's box in layout coordinates: "close" at {170, 0, 200, 30} gives
// (185, 15). For a box with some width and height the point lies inside it, so a press there meets
// the control unless another one covers it.
ui::Point Centre(ui::Control* c) {
  return {(c->pos().left + c->pos().right) / 2, (c->pos().top + c->pos().bottom) / 2};
}

// Press and release go through the manager's pointer handlers, so the manager finds the target
// from the point, as with a real pointer. The centre is worked out again for the release, so it
// follows a control that the press has moved.
void Click(ui::PaintManager& m, ui::Control* c) {
  m.OnButtonDown(Centre(c));
  m.OnButtonUp(Centre(c));
}

TEST(Layout, WindowAttributesTreeAndBoxes) {
  TestSkin skin;
  const ui::WindowGeometry& geometry = skin.manager().geometry();
  EXPECT_EQ(geometry.size.cx, 200);
  EXPECT_EQ(geometry.size.cy, 120);
  EXPECT_EQ(geometry.caption, (ui::Rect{0, 0, 0, 30}));
  EXPECT_TRUE(geometry.has_min_size);
  EXPECT_EQ(skin.manager().GetFont(1).size, 20);
  EXPECT_TRUE(skin.manager().GetFont(1).bold);
  EXPECT_EQ(skin.manager().GetFont(-1).size, 13);  // the default

  ASSERT_EQ(skin.manager().root()->name(), "root");
  EXPECT_EQ(skin.manager().root()->ClassName(), "VerticalLayout");
  // The row of a, b and c shows how width is shared. It runs from 10 to 190, and the gaps at 64 to
  // 74 and 127 to 137 take 20, which leaves 160 for three controls. That is 53 each with 1 over,
  // so a is 54 wide and b and c are 53.
  struct Case {
    const char* name;
    const char* class_name;
    ui::Rect pos;
  } cases[] = {
      {"caption", "HorizontalLayout", {0, 0, 200, 30}},
      {"title", "Label", {8, 0, 170, 30}},     // padding on the left, the rest of the row
      {"close", "Button", {170, 0, 200, 30}},  // fixed width at the end
      {"a", "Option", {10, 35, 64, 65}},       // inset and child padding; the odd pixel to the first
      {"b", "Option", {74, 35, 127, 65}},
      {"c", "CheckBox", {137, 35, 190, 65}},
      {"flag", "Control", {0, 70, 20, 90}},
      {"progress", "Progress", {0, 90, 200, 100}},
      {"floater", "Control", {150, 90, 190, 110}},  // relative to its parent, out of the flow
  };
  // A missing control ends the test here, because the lines after the assertion dereference the
  // pointer.
  for (const auto& c : cases) {
    ui::Control* control = skin.Find(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_EQ(control->ClassName(), c.class_name) << c.name;
    EXPECT_EQ(control->pos(), c.pos) << c.name;
  }
  EXPECT_EQ(skin.Find("nothing"), nullptr);
  // The cast is unchecked; the table above has already compared the class name "Progress".
  EXPECT_EQ(static_cast<ui::Progress*>(skin.Find("progress"))->value(), 50);

  // A resized window lays out again; a hidden control gives its room away.
  skin.manager().Resize({300, 120});
  // The button keeps its width of 30 and moves with the right edge, from 170 to 270. The new place
  // is read straight after Resize, with no loop run in between.
  EXPECT_EQ(skin.Find("close")->pos(), (ui::Rect{270, 0, 300, 30}));
  skin.Find("close")->SetVisible(false);
  // With the button hidden, the title grows from 270 to the full 300 and keeps its left padding of
  // 8.
  EXPECT_EQ(skin.Find("title")->pos(), (ui::Rect{8, 0, 300, 30}));
}

TEST(Layout, TextsByIdComeAgainAfterALanguageChange) {
  TestSkin skin;
  EXPECT_EQ(skin.Find("title")->text(), "Корвекс");
  EXPECT_EQ(skin.Find("close")->tooltip(), "Закрыть\nокно");
  EXPECT_EQ(skin.Find("a")->text(), "A");  // a literal text stays
  // The language has to change before ReapplyTexts runs, since that call fetches the texts again;
  // in the other order the old ones would come back.
  skin.language = "en";
  skin.manager().ReapplyTexts();
  EXPECT_EQ(skin.Find("title")->text(), "Corvex");
  EXPECT_EQ(skin.Find("close")->tooltip(), "Close\nwindow");
}

TEST(Layout, OptionGroupsCheckBoxesAndClicks) {
  TestSkin skin;
  auto* a = static_cast<ui::Option*>(skin.Find("a"));
  auto* b = static_cast<ui::Option*>(skin.Find("b"));
  auto* c = static_cast<ui::CheckBox*>(skin.Find("c"));
  // Option a is selected by the layout itself, before any click, which is why the first note
  // expected below is "selectchanged a".
  EXPECT_TRUE(a->selected());
  // Only the two options count as members; the check box beside them is not in the group.
  EXPECT_EQ(skin.manager().OptionGroup("g").size(), 2u);

  Click(skin.manager(), b);
  EXPECT_TRUE(b->selected());
  EXPECT_FALSE(a->selected());
  // The selection note comes before the click note. Option a loses its selection without a note of
  // its own, so a listener learns of the change from b alone.
  EXPECT_EQ(skin.notes, (std::vector<std::string>{"selectchanged a", "selectchanged b", "click b"}));

  skin.notes.clear();
  Click(skin.manager(), b);  // clicking the selected one keeps it
  EXPECT_TRUE(b->selected());
  EXPECT_EQ(skin.notes, (std::vector<std::string>{"click b"}));

  skin.notes.clear();
  // Two clicks bring the check box back to unselected, and both report a change. An option clicked
  // twice reports only the first.
  Click(skin.manager(), c);
  Click(skin.manager(), c);
  EXPECT_FALSE(c->selected());
  EXPECT_EQ(skin.notes, (std::vector<std::string>{"selectchanged c", "click c", "selectchanged c", "click c"}));

  // Down on the button, up elsewhere: no click. A disabled button: none.
  skin.notes.clear();
  auto* close = static_cast<ui::Button*>(skin.Find("close"));
  skin.manager().OnButtonDown(Centre(close));
  EXPECT_TRUE(close->pushed());
  // The point (5, 110) is below the progress bar, which ends at 100, and left of the floater,
  // which begins at 150. The release still has to reach the pressed button, or it would stay
  // pushed.
  skin.manager().OnButtonUp({5, 110});
  EXPECT_FALSE(close->pushed());
  close->SetEnabled(false);
  Click(skin.manager(), close);
  // One check covers both attempts: the release elsewhere and the click while disabled must each
  // leave the list empty.
  EXPECT_TRUE(skin.notes.empty());
  close->SetEnabled(true);
  Click(skin.manager(), close);
  EXPECT_EQ(skin.notes, (std::vector<std::string>{"click close"}));

  // Hover follows the pointer.
  skin.manager().OnMouseMove(Centre(close));
  EXPECT_TRUE(close->hot());
  skin.manager().OnMouseMove({5, 110});
  EXPECT_FALSE(close->hot());
}

TEST(Layout, MistakesAreLoggedWithFileAndLineAndLeaveOutOnlyWhatIsWrong) {
  // The expected line number is that of the faulty element. In the "unknown control" case two line
  // breaks come before Gizmo, hence "bad.xml:3".
  struct Case {
    const char* what;
    const char* xml;
    const char* log;          // part of the logged line
    const char* still_there;  // a control that is built anyway; null: nothing is
  } cases[] = {
      {"not XML", "<Window><VerticalLayout>", "bad.xml:1: not a layout", nullptr},
      {"unknown control",
       "<Window>\n<VerticalLayout name=\"v\">\n<Gizmo name=\"g\"><Label name=\"in\"/></Gizmo>\n"
       "<Label name=\"l\"/></VerticalLayout></Window>",
       "bad.xml:3: unknown control <Gizmo>", "l"},
      {"bad value", "<Window>\n<Label name=\"l\" bkcolor=\"red\"/></Window>", "bad.xml:2: Label: bad attribute bkcolor",
       "l"},
      {"unknown attribute", "<Window><Label name=\"l\" sparkle=\"1\"/></Window>", "Label: bad attribute sparkle", "l"},
      {"bad window size", "<Window size=\"big\"><Label name=\"l\"/></Window>", "Window: bad size", "l"},
      {"bad font", "<Window><Font id=\"x\"/><Label name=\"l\"/></Window>", "Font: bad id", "l"},
      {"a group on a check box", "<Window><CheckBox name=\"c\" group=\"g\"/></Window>", "CheckBox: bad attribute group",
       "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A manager for each case keeps whatever one layout registers out of the next.
    ui::PaintManager manager(nullptr, "skin/");
    // The capture covers only the build and is closed before any assertion can leave the loop
    // body; gtest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    auto tree = ui::BuildLayout(c.xml, "bad.xml", &manager);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    if (c.still_there) {
      ASSERT_TRUE(tree);
      EXPECT_NE(tree->FindControl(c.still_there), nullptr);
      // "in" occurs only inside the unknown Gizmo, so this shows that an unknown control takes its
      // children with it while its sibling "l" is still built. In the other cases it holds
      // trivially.
      EXPECT_EQ(tree->FindControl("in"), nullptr);
    } else {
      EXPECT_FALSE(tree);
    }
  }
}

// Without a Window around it, the outermost layout element is itself what BuildLayout returns,
// with its own name and height attributes applied.
TEST(Layout, ARowLayoutIsItsOwnRoot) {
  ui::PaintManager manager(nullptr, "skin/");
  auto row = ui::BuildLayout(R"(<HorizontalLayout name="row" height="50"><Label name="n"/></HorizontalLayout>)",
                             "row.xml", &manager);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name(), "row");
  EXPECT_EQ(row->fixed_height(), 50);
  EXPECT_NE(row->FindControl("n"), nullptr);
}

TEST(Layout, ScrollingAndTabs) {
  ui::PaintManager manager(nullptr, "skin/");
  // The same size as in the Window element; the scroll limit below rests on a view 100 high.
  manager.geometry().size = {100, 100};
  manager.AttachRoot(ui::BuildLayout(R"(<Window size="100,100"><VerticalLayout name="list" vscroll="true">
      <Control name="r0" height="60"/><Control name="r1" height="60"/><Control name="r2" height="60"/>
      </VerticalLayout></Window>)",
                                     "list.xml", &manager));
  auto* list = static_cast<ui::Layout*>(manager.FindControl("list"));
  // Three rows of 60 make 180, of which 100 fit, so the furthest scroll position is 80.
  EXPECT_EQ(list->content_height(), 180);
  list->ScrollTo(500);  // kept inside the content
  EXPECT_EQ(list->scroll(), 80);
  // The last row starts at 120 in the content; scrolled by 80 it is at 40 and ends exactly at the
  // bottom of the view.
  EXPECT_EQ(manager.FindControl("r2")->pos(), (ui::Rect{0, 40, 100, 100}));
  EXPECT_TRUE(list->scrollable());
  const auto made = ui::CreateControl("HorizontalLayout");
  // A borrowed pointer: |made| owns the control and has to outlive it.
  auto* row = static_cast<ui::Layout*>(made.get());
  EXPECT_FALSE(row->scrollable());
  row->ScrollTo(30);  // a layout without "vscroll" stays put
  EXPECT_EQ(row->scroll(), 0);

  ui::PaintManager tabs(nullptr, "skin/");
  tabs.AttachRoot(ui::BuildLayout(R"(<Window size="100,50"><TabLayout name="t" selectedid="1">
      <Button name="p0"/><Button name="p1"/></TabLayout></Window>)",
                                  "tabs.xml", &tabs));
  auto* tab = static_cast<ui::TabLayout*>(tabs.FindControl("t"));
  // Page indexes start at 0, so selectedid="1" means p1. The probe is the middle of the 100 × 50
  // window, where a hit must reach the selected page and not the other one.
  EXPECT_EQ(tabs.root()->FindAt({50, 25}), tabs.FindControl("p1"));
  tab->SelectItem(0);
  EXPECT_EQ(tabs.root()->FindAt({50, 25}), tabs.FindControl("p0"));
  tab->SelectItem(7);  // no such page: unchanged
  EXPECT_EQ(tab->selected(), 0);
}

}  // namespace
