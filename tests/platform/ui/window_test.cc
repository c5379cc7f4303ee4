// Skinned windows on a real X server (Xvfb with openbox), driven by xdotool.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/message_loop.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls.h"
#include "platform/ui/skin_archive.h"
#include "platform/ui/tooltip.h"
#include "platform/ui/window.h"
#include "platform/ui/x11_display.h"
#include "tests/platform/ui/pumping.h"
#include "tests/platform/ui/ui_fixture.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/process_runner.h"

namespace {

using testing_support::RunProgram;
using testing_support::RunUntil;
using testing_support::Xdotool;

// Packed on first use and kept for the run, so the packer runs once however many windows the tests
// open.
const std::string& SkinBytes() {
  static const std::string bytes = testing_support::PackedTestSkin();
  return bytes;
}

// The test skin's window, recording what reaches it.
class TestWindow : public ui::WindowBase {
 public:
  explicit TestWindow(std::string skin_file = "skin.xml") : ui::WindowBase(&archive_), skin_file_(skin_file) {}
  std::string GetWindowClassName() const override { return "CorvexTestWnd"; }
  std::string GetSkinFolder() const override { return "skin\\"; }
  std::string GetSkinFile() const override { return skin_file_; }
  void InitWindow() override {
    events.push_back("init");
    // The source reads language_ at each call. A test switches language by changing the field and
    // then having the texts reapplied; changing the field alone shows nothing.
    manager().SetTextSource([this](int id) -> std::string {
      if (id == 5) return language_ == "ru" ? "Корвекс" : "Corvex";
      return "";
    });
    manager().ReapplyTexts();
  }
  std::string& language() { return language_; }
  void Notify(const ui::Notify& n) override { events.push_back(n.type + " " + n.sender->name()); }
  bool HandleCustomMessage(unsigned message, uintptr_t wparam, intptr_t) override {
    events.push_back("message " + std::to_string(message) + " " + std::to_string(wparam));
    return true;
  }
  bool OnKeyDown(unsigned long keysym) override {
    events.push_back(keysym == XK_Escape ? "key escape" : keysym == XK_Return ? "key return" : "key other");
    return true;
  }
  void OnFinalMessage() override { events.push_back("final"); }
  // Matches whole strings over the window's entire history, so an event seen once counts for the
  // rest of the test.
  bool Has(const std::string& event) const {
    for (const auto& e : events) {
      if (e == event) return true;
    }
    return false;
  }
  std::vector<std::string> events;

 private:
  std::string skin_file_;
  std::string language_ = "ru";
  ui::SkinArchive archive_{SkinBytes()};
};

base::MessageLoop* Loop() { return base::MessageLoop::current(); }

// The screen point of layout point (x, y) of |w|.
std::vector<std::string> At(ui::WindowBase& w, int x, int y) {
  // Layout points are scaled, rounded and then offset by the window's corner. At scale 1.5 with
  // the left edge at 100, x 185 becomes 277.5, rounds to 278 and gives 378.
  const double s = w.manager().scale();
  return {std::to_string(w.screen_rect().left + static_cast<int>(std::lround(x * s))),
          std::to_string(w.screen_rect().top + static_cast<int>(std::lround(y * s)))};
}

void ClickAt(ui::WindowBase& w, int x, int y) {
  // The point is worked out from the window's current place, so the window must have settled
  // before the click.
  const auto p = At(w, x, y);
  // (--sync would wait for ever were the pointer there already.)
  Xdotool({"mousemove", p[0], p[1], "sleep", "0.1", "click", "1"});
}

class WindowTest : public testing::Test {
 protected:
  // A fatal failure here makes the test body be skipped, so no test goes on without a display.
  void SetUp() override { ASSERT_NE(ui::DisplayConnection::Get(), nullptr) << "no display"; }

  std::unique_ptr<TestWindow> Open(ui::WindowBase* owner = nullptr, ui::WindowStyle style = {},
                                   const std::string& skin_file = "skin.xml") {
    auto w = std::make_unique<TestWindow>(skin_file);
    EXPECT_TRUE(w->Create(owner, "Corvex test", style));
    w->CenterWindow();
    w->Show();
    // Mapped, painted, and managed by the window manager (which sets the
    // window's WM_STATE once it has framed and placed it).
    auto managed = [&] {
      const auto state = RunProgram({"/usr/bin/xprop", "-id", std::to_string(w->xid()), "WM_STATE"});
      return state.out.find("Normal") != std::string::npos;
    };
    // The process-spawning check stands last, so xprop runs only once the window is visible and
    // has nothing left to paint.
    EXPECT_TRUE(RunUntil([&] { return w->visible() && w->manager().dirty().empty() && managed(); }));
    // The predicate never holds, so this simply runs the loop for the whole time given. The same
    // form serves as a pause in the tests below.
    RunUntil([] { return false; }, 100);
    return w;
  }
};

TEST_F(WindowTest, AClickOnAButtonNotifiesAndHoverChangesItsLook) {
  auto w = Open();
  EXPECT_EQ(w->events.front(), "init");
  EXPECT_TRUE(w->Has("windowinit root"));
  EXPECT_EQ(ui::WindowBase::FindWindowByClass("CorvexTestWnd"), w.get());
  // The layout point (185, 15) lies on the close button. Clicking it only notifies; the window
  // stays open until Close() below, which is why option b can still be clicked.
  ClickAt(*w, 185, 15);
  EXPECT_TRUE(RunUntil([&] { return w->Has("click close"); })) << testing::PrintToString(w->events);
  ClickAt(*w, 100, 50);  // option b
  EXPECT_TRUE(RunUntil([&] { return w->Has("selectchanged b"); }));
  w->Close();
  EXPECT_TRUE(RunUntil([&] { return w->Has("final"); }));
  // The class lookup found this window while it was open and must find nothing after the final
  // message, although the object itself still exists.
  EXPECT_EQ(ui::WindowBase::FindWindowByClass("CorvexTestWnd"), nullptr);
}

TEST_F(WindowTest, ATooltipShowsAfterAMomentOverItsControlAndGoesWhenThePointerLeaves) {
  auto w = Open();
  const std::string expected = "Закрыть окно";
  w->manager().FindControl("close")->SetTooltip(expected);
  const auto p = At(*w, 185, 15);
  // The pointer only rests on the control, with no click. The wait then spans the delay before the
  // tooltip appears.
  Xdotool({"mousemove", p[0], p[1]});
  EXPECT_TRUE(RunUntil([&] { return ui::Tooltip::ShownText() == expected; }));
  const auto away = At(*w, 20, 60);
  Xdotool({"mousemove", away[0], away[1]});
  EXPECT_TRUE(RunUntil([] { return ui::Tooltip::ShownText().empty(); }));
}

TEST_F(WindowTest, TheCaptionDragsTheWindowAndKeysArrive) {
  auto w = Open();
  const ui::Rect before = w->screen_rect();
  const auto from = At(*w, 100, 10);
  // The loop runs between the steps, as it does while a user drags.
  auto pause = [] { RunUntil([] { return false; }, 150); };
  Xdotool({"mousemove", from[0], from[1], "sleep", "0.1", "mousedown", "1"});
  pause();
  Xdotool({"mousemove_relative", "--sync", "30", "20"});
  pause();
  Xdotool({"mousemove_relative", "--sync", "30", "20"});
  pause();
  Xdotool({"mouseup", "1"});
  // The two moves add up to 60 across and 40 down. At least 50 across is asked for, which leaves
  // room for motion spent before the drag takes hold; the vertical check accepts 30 to 50.
  EXPECT_TRUE(RunUntil([&] { return w->screen_rect().left - before.left >= 50; }))
      << w->screen_rect().left << " from " << before.left;
  EXPECT_NEAR(w->screen_rect().top - before.top, 40, 10);
  EXPECT_FALSE(w->Has("click close"));

  // Keys go to whichever window has the focus, so the window is activated first, and --sync holds
  // the key back until that has happened.
  Xdotool({"windowactivate", "--sync", std::to_string(w->xid()), "key", "Escape"});
  EXPECT_TRUE(RunUntil([&] { return w->Has("key escape"); }));
}

TEST_F(WindowTest, CyrillicTypedIntoAnEditAndCopiedOut) {
  auto w = Open(nullptr, {}, "edit.xml");
  // The cast is unchecked: edit.xml must give this name to an Edit.
  auto* email = static_cast<ui::Edit*>(w->manager().FindControl("email"));
  ClickAt(*w, 40, 22);
  // Typing goes to the focused control, so the focus must have arrived before the first key is
  // sent.
  EXPECT_TRUE(RunUntil([&] { return w->manager().focused() == email; }));
  // xdotool binds each Cyrillic letter to a spare key for the moment it
  // types it: slowly enough that a busy machine reads every key in time.
  Xdotool({"type", "--delay", "150", "Привет, мир"});
  EXPECT_TRUE(RunUntil([&] { return email->text() == "Привет, мир"; })) << email->text();
  // Three backspaces take away the three letters of the last word and leave the comma and the
  // space. Each must remove a whole letter, which is two bytes in UTF-8.
  Xdotool({"key", "BackSpace", "BackSpace", "BackSpace", "ctrl+a", "ctrl+c"});
  // The text alone is right before ctrl+c has been handled, so clipboard ownership is awaited as
  // well.
  EXPECT_TRUE(RunUntil([&] { return email->text() == "Привет, " && ui::Clipboard::Get()->owned(); })) << email->text();
  std::string copied;
  // The text comes through a callback, possibly later, so the loop runs until it is there. The
  // callback writes to a local, which must outlive the request.
  ui::Clipboard::Get()->RequestText([&](std::string t) { copied = std::move(t); });
  EXPECT_TRUE(RunUntil([&] { return !copied.empty(); }));
  EXPECT_EQ(copied, "Привет, ");
}

TEST_F(WindowTest, AnimationsRunAndALanguageChangeReachesEveryWindow) {
  auto main = Open();
  auto other = Open(nullptr, {}, "anim.xml");
  auto* spinner = static_cast<ui::AnimatedImage*>(other->manager().FindControl("spinner"));
  // Whatever frame is showing now is the baseline; the test needs only some other frame to follow,
  // not a particular one.
  const size_t first = spinner->frame();
  EXPECT_TRUE(RunUntil([&] { return spinner->frame() != first; }, 1000));
  EXPECT_EQ(main->manager().FindControl("title")->text(), "Корвекс");
  main->language() = other->language() = "en";
  // One call must reach both windows. The titles are read straight after it with no run of the
  // loop between, so the texts have to change before it returns.
  ui::WindowBase::ReapplyTextsEverywhere();
  EXPECT_EQ(main->manager().FindControl("title")->text(), "Corvex");
  EXPECT_EQ(other->manager().FindControl("title")->text(), "Corvex");
}

TEST_F(WindowTest, MessagesPostedAndSentByClass) {
  auto w = Open();
  ui::WindowBase* found = ui::WindowBase::FindWindowByClass("CorvexTestWnd");
  ASSERT_EQ(found, w.get());
  // A sent message is handled before the call returns, so its record can be checked at once. A
  // posted one waits for the loop, hence the check that it is absent before the one that it
  // arrives.
  EXPECT_TRUE(found->SendMessage(1125, 1));
  EXPECT_TRUE(w->Has("message 1125 1"));
  found->PostMessage(1126, 2);
  EXPECT_FALSE(w->Has("message 1126 2"));  // not yet
  EXPECT_TRUE(RunUntil([&] { return w->Has("message 1126 2"); }));
  w->PostMessage(1130);
  // The window goes while its message is still queued, and the loop then runs past the point of
  // delivery. There is no expectation to check: getting through the run is the result.
  w.reset();  // a message to a window that is gone is dropped
  RunUntil([] { return false; }, 100);
}

TEST_F(WindowTest, ATopmostPopupSitsInTheWorkAreaCorner) {
  auto w = Open(nullptr, ui::WindowStyle{true, true});
  const ui::Rect work = ui::DisplayConnection::Get()->WorkArea();
  // MoveTo takes the top left corner, so the window's size is subtracted: a right edge of 1280 and
  // a width of 200 give x 1080.
  w->MoveTo({work.right - w->screen_rect().width(), work.bottom - w->screen_rect().height()});
  EXPECT_TRUE(RunUntil([&] { return w->screen_rect().right == work.right && w->screen_rect().bottom == work.bottom; }))
      << w->screen_rect().right << "," << w->screen_rect().bottom;
  // Read from the X server rather than from the window object, so this tests what other X clients
  // see.
  const auto state = RunProgram({"/usr/bin/xprop", "-id", std::to_string(w->xid()), "_NET_WM_STATE"});
  EXPECT_NE(state.out.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state.out;
  EXPECT_NE(state.out.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state.out;
}

TEST_F(WindowTest, AModalDialogKeepsItsOwnerFromInput) {
  auto owner = Open();
  auto dialog = std::make_unique<TestWindow>();
  ASSERT_TRUE(dialog->Create(owner.get(), "Corvex dialog"));
  // Placed 20 below the owner so that neither window covers the point clicked in the other.
  dialog->MoveTo({owner->screen_rect().left, owner->screen_rect().bottom + 20});
  int result = 0;
  // DoModal returns only when the dialog ends, so the steps are posted beforehand and run inside
  // its loop. The locals they capture stay alive because DoModal is still on the stack.
  Loop()->PostTask(FROM_HERE, [&] {
    // Inside the dialog's loop: the owner refuses a click, the dialog not.
    RunUntil([&] { return dialog->visible() && dialog->manager().dirty().empty(); });
    RunUntil([] { return false; }, 200);
    ClickAt(*owner, 185, 15);
    ClickAt(*dialog, 185, 15);
    // The owner was clicked first, so once the dialog's click has arrived the owner's has had its
    // chance. That gives weight to the later check that the owner saw none.
    RunUntil([&] { return dialog->Has("click close"); });
    dialog->EndModal(7);
  });
  result = dialog->DoModal();
  EXPECT_EQ(result, 7);
  EXPECT_TRUE(dialog->Has("click close"));
  EXPECT_FALSE(owner->Has("click close"));
  // Input to the owner must be restored once the dialog has ended.
  EXPECT_TRUE(owner->input_enabled());
}

}  // namespace
