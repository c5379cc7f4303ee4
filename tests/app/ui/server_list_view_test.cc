// The list rows from the product skin, without a window.
#include "app/ui/server_list_view.h"

#include <gtest/gtest.h>

#include "platform/ui/controls.h"
#include "platform/ui/layout_builder.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/skin_archive.h"
#include "util/text.h"

namespace {

// The group is the country followed by VIP or Free, such as "DEFree"; the tests expect the same
// string back in the row's user data and in a reported click.
ServerEntry Entry(const char* country, int name_id, int vip) {
  ServerEntry e;
  e.country = country;
  e.name_id = name_id;
  e.vip = vip;
  e.group = std::string(country) + (vip ? "VIP" : "Free");
  return e;
}

// Builds the real main layout at a chosen scale and collects its notifications in a list, so a
// test decides when the view gets to see them.
class ServerListViewTest : public testing::Test {
 protected:
  explicit ServerListViewTest(double scale = 1.0)
      : skin_(util::ReadFileText(CORVEX_SKIN_ZIP)), archive_(skin_), manager_(&archive_, "skin/") {
    // Scale, text source and notification sink are in place before the layout is built, so they
    // already apply while its controls are created.
    manager_.SetScale(scale);
    manager_.SetTextSource([](int id) { return "text " + std::to_string(id); });
    manager_.SetNotifySink([this](const ui::Notify& n) { notes_.push_back(n); });
    const auto xml = manager_.ReadFile("skin.xml");
    manager_.AttachRoot(ui::BuildLayout(*xml, "skin.xml", &manager_));
    // Gives the layout its own natural size; the click test needs rows with real positions.
    manager_.Resize(manager_.geometry().size);
    list_ = manager_.FindControl("proxy_list");
  }
  ui::Option* RowButton(int index) {
    // Gives null if the row has no such part or the part is not an Option.
    return dynamic_cast<ui::Option*>(list_->children()[static_cast<size_t>(index)]->FindControl("proxy_item_btn"));
  }
  ui::Control* RowPart(int index, const char* name) {
    return list_->children()[static_cast<size_t>(index)]->FindControl(name);
  }
  // Hands the notifications so far to the view, as the window does.
  std::vector<ServerListView::RowClick> Deliver(ServerListView& view) {
    std::vector<ServerListView::RowClick> clicks;
    // The list is emptied before the first notification is handed on. Notifications raised by the
    // view meanwhile go into the fresh list and wait for the next call, and the loop does not run
    // over a changing vector.
    for (const auto& n : std::exchange(notes_, {})) {
      if (auto click = view.OnNotify(n)) clicks.push_back(*click);
    }
    return clicks;
  }

  // The order of these members matters: the archive is built from skin_ and the manager from the
  // archive's address, and members are initialised in the order of declaration.
  std::string skin_;
  ui::SkinArchive archive_;
  ui::PaintManager manager_;
  ui::Control* list_ = nullptr;
  std::vector<ui::Notify> notes_;
};

TEST_F(ServerListViewTest, RowsFromTheTwoLayoutsWithTextsTagsFlagsAndTheSelection) {
  ServerListView view(&manager_, list_);
  EXPECT_EQ(view.AddServerItem(Entry("Optimal Location", 136, 0), true), "");  // no flag: the default stays
  // The return value is the flag image that was chosen, or an empty string if the archive has none
  // for the country.
  EXPECT_EQ(view.AddServerItem(Entry("DE", 178, 0), false), "guoqi/DE.png");
  EXPECT_EQ(view.AddServerItem(Entry("GB", 177, 1), false), "guoqi/GB.png");
  EXPECT_EQ(view.AddServerItem(Entry("XX", 140, 0), false), "");  // not in the archive
  Deliver(view);
  ASSERT_EQ(view.row_count(), 4);
  EXPECT_EQ(RowPart(1, "title")->text(), "text 178");
  // Tags count from 1, so the row at index 1 carries tag 2.
  EXPECT_EQ(RowButton(1)->tag(), 2);
  EXPECT_EQ(RowButton(2)->userdata(), "GBVIP");
  EXPECT_EQ(RowPart(0, "icon")->bk_image().file, "guoqi/default.png");
  EXPECT_EQ(RowPart(3, "icon")->bk_image().file, "guoqi/default.png");
  // The free tag: not on the first row, not on the VIP row's look.
  EXPECT_FALSE(RowPart(0, "free")->visible());
  EXPECT_TRUE(RowPart(1, "free")->visible());
  EXPECT_EQ(RowPart(1, "free")->text(), "Free");
  EXPECT_EQ(RowPart(2, "free")->text(), "");
  // The first row is selected and highlighted.
  EXPECT_TRUE(RowButton(0)->selected());
  EXPECT_EQ(view.highlighted(), RowButton(0));
  EXPECT_EQ(RowPart(0, "title")->font_id(), ServerListView::kSelectedTitleFont);
}

TEST_F(ServerListViewTest, AClickSelectsHighlightsAndIsReportedOnce) {
  ServerListView view(&manager_, list_);
  view.AddServerItem(Entry("Optimal Location", 136, 0), true);
  view.AddServerItem(Entry("DE", 178, 0), false);
  // Clears out what adding the rows raised, so the count below covers the click alone.
  Deliver(view);
  const ui::Rect row = RowButton(1)->pos();
  const ui::Point middle{(row.left + row.right) / 2, (row.top + row.bottom) / 2};
  manager_.OnButtonDown(middle);
  manager_.OnButtonUp(middle);
  const auto clicks = Deliver(view);
  // One press and release must give exactly one click, even though the highlight moves from one
  // row to another.
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].tag, 2);
  EXPECT_EQ(clicks[0].group, "DEFree");
  EXPECT_EQ(view.highlighted(), RowButton(1));
  EXPECT_EQ(RowPart(1, "title")->font_id(), ServerListView::kSelectedTitleFont);
  // The row that lost the highlight gets its normal font back.
  EXPECT_EQ(RowPart(0, "title")->font_id(), ServerListView::kTitleFont);
  EXPECT_FALSE(RowPart(1, "free")->visible());  // hidden while highlighted

  // Locked: a press on a row wants the notice and selects nothing.
  EXPECT_FALSE(view.PressNeedsLockedNotice(middle));
  // Disabling the list is what locks it: the same point needed no notice a moment ago.
  list_->SetEnabled(false);
  EXPECT_TRUE(view.PressNeedsLockedNotice(middle));
  const ui::Rect first = RowButton(0)->pos();
  // Presses the row that is not selected, so a click that got through would show both as a
  // notification and as a changed selection.
  manager_.OnButtonDown({first.left + 5, first.top + 5});
  manager_.OnButtonUp({first.left + 5, first.top + 5});
  EXPECT_TRUE(Deliver(view).empty());
  EXPECT_TRUE(RowButton(1)->selected());
  // Below the last row there is nothing to lock.
  EXPECT_FALSE(view.PressNeedsLockedNotice({middle.x, row.bottom + 200}));

  view.Clear();
  EXPECT_EQ(view.row_count(), 0);
  // The highlighted row went with the others, so the view must not keep a pointer to it.
  EXPECT_EQ(view.highlighted(), nullptr);
}

class ScaledListTest : public ServerListViewTest {
 protected:
  ScaledListTest() : ServerListViewTest(1.5) {}
};

TEST_F(ScaledListTest, AboveOneTheFlagsComeAtTwiceTheSize) {
  ServerListView view(&manager_, list_);
  // At scale 1.5 the @2x file is used. FlagImage takes the scale as an argument, so the plain name
  // can be checked here too.
  EXPECT_EQ(view.AddServerItem(Entry("DE", 178, 0), false), "guoqi/DE@2x.png");
  EXPECT_EQ(ServerListView::FlagImage("NL", 1.0), "guoqi/NL.png");
}

}  // namespace
