// The notification-area icon in a real system tray (trayer, XEmbed).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/message_loop.h"
#include "platform/ui/notify_icon.h"
#include "platform/ui/x11_display.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/process_runner.h"
#include "tests/ui_x/pumping.h"

namespace {

using testing_support::RunLoopUntil;

template <typename Pred>
bool RunUntil(Pred done, int timeout_ms = 5000) {
  return RunLoopUntil(base::MessageLoop::current(), done, timeout_ms);
}

struct Clicks : ui::NotifyIcon::Listener {
  std::vector<std::string> seen;
  void OnIconClick(ui::Point) override { seen.push_back("click"); }
  void OnIconMenu(ui::Point) override { seen.push_back("menu"); }
};

cairo_surface_t* Dot(uint32_t argb) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, ((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0, 1);
  cairo_arc(cr, 16, 16, 14, 0, 6.2832);
  cairo_fill(cr);
  cairo_destroy(cr);
  return s;
}

// A tray host on the test desktop, gone with the object.
std::unique_ptr<testing_support::BackgroundProgram> StartTray() {
  auto tray = std::make_unique<testing_support::BackgroundProgram>(std::vector<std::string>{
      "/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height",
      "32", "--SetDockType", "true"});
  ::Display* d = ui::DisplayConnection::Get()->display();
  const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
  EXPECT_TRUE(RunUntil([&] { return XGetSelectionOwner(d, selection) != None; }));
  return tray;
}

// At (offset, offset) in the icon. (xdotool's --sync would wait for ever
// when the pointer is there already.)
void Click(ui::NotifyIcon& icon, const char* button, int offset) {
  ::Display* d = ui::DisplayConnection::Get()->display();
  int x = 0, y = 0;
  ::Window child;
  XTranslateCoordinates(d, icon.window(), DefaultRootWindow(d), offset, offset, &x, &y, &child);
  const int status = testing_support::RunPumping(
      {"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2", "click", button});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TrayIcon, DocksTakesClicksAndComesBackWhenTheTrayRestarts) {
  ASSERT_NE(ui::DisplayConnection::Get(), nullptr);
  Clicks clicks;
  ui::NotifyIcon icon(&clicks);
  cairo_surface_t* idle = Dot(0x8a94a6);
  cairo_surface_t* connected = Dot(0x35c46a);

  // Shown before any tray runs: it docks when one starts.
  ASSERT_TRUE(icon.Show(idle, "CorvexVPN: not connected"));
  EXPECT_FALSE(icon.docked());
  {
    auto tray = StartTray();
    EXPECT_TRUE(RunUntil([&] { return icon.docked(); }));
    RunUntil([] { return false; }, 300);
    Click(icon, "1", 8);
    Click(icon, "3", 12);
    EXPECT_TRUE(RunUntil([&] { return clicks.seen.size() == 2; }));
    EXPECT_EQ(clicks.seen, (std::vector<std::string>{"click", "menu"}));
    icon.Show(connected, "CorvexVPN: connected");  // a change keeps it docked
    EXPECT_TRUE(icon.docked());
  }
  // The tray is gone; a new one gets the icon back.
  EXPECT_TRUE(RunUntil([&] { return !icon.docked(); }));
  auto tray = StartTray();
  EXPECT_TRUE(RunUntil([&] { return icon.docked(); }));
  icon.Hide();
  EXPECT_FALSE(icon.shown());
  cairo_surface_destroy(idle);
  cairo_surface_destroy(connected);
}

}  // namespace
