// The notification-area icon in a real system tray (trayer, XEmbed).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/message_loop.h"
#include "platform/sys/pipe.h"
#include "platform/sys/process.h"
#include "platform/ui/notify_icon.h"
#include "platform/ui/x11_display.h"
#include "tests/platform/ui/pumping.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/process_runner.h"
#include "tests/test_support/temp_dir.h"

extern char** environ;

namespace {

using testing_support::RunUntil;

// Writes the icon's callbacks as strings into one list, so a test can compare their order as well
// as their number. The points are dropped, as they depend on where the tray puts the icon.
struct Clicks : ui::NotifyIcon::Listener {
  std::vector<std::string> seen;
  void OnIconClick(ui::Point) override { seen.push_back("click"); }
  void OnIconMenu(ui::Point) override { seen.push_back("menu"); }
  void OnIconMenuItem(int id) override { seen.push_back("item " + std::to_string(id)); }
};

// A filled circle on a transparent 32 × 32 image, which the caller has to destroy. The top byte of
// |argb| is ignored and alpha is always 1: 0x35c46a becomes an opaque 53, 196, 106.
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
  auto tray = std::make_unique<testing_support::BackgroundProgram>(
      std::vector<std::string>{"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                               "--width", "120", "--height", "32", "--SetDockType", "true"});
  ::Display* d = ui::DisplayConnection::Get()->display();
  // A tray announces itself by owning this selection, where the 0 is the screen number. Waiting
  // for an owner means that the tray is ready to take icons, which a started process alone does
  // not show.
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
  // xdotool needs screen coordinates, so the offset is translated from the icon's window to the
  // root window. This happens at each click because the tray decides where the icon sits.
  XTranslateCoordinates(d, icon.window(), DefaultRootWindow(d), offset, offset, &x, &y, &child);
  // The loop keeps running meanwhile, so this process can handle the pointer events that xdotool
  // causes. The sleep is a step of xdotool's own, between the move and the click.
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
  // Showing succeeds without a tray; docked() stays false until one has taken the icon.
  EXPECT_FALSE(icon.docked());
  {
    // The tray lives only in this block. Leaving it ends the program, which the undocking check
    // after the block depends on.
    auto tray = StartTray();
    EXPECT_TRUE(RunUntil([&] { return icon.docked(); }));
    // The condition never holds, so this simply runs the loop for 300 ms before the first click
    // asks for the icon's position.
    RunUntil([] { return false; }, 300);
    // Button 1 is the left one and 3 the right one, expected as "click" and "menu".
    Click(icon, "1", 8);
    Click(icon, "3", 12);
    EXPECT_TRUE(RunUntil([&] { return clicks.seen.size() == 2; }));
    EXPECT_EQ(clicks.seen, (std::vector<std::string>{"click", "menu"}));
    icon.Show(connected, "CorvexVPN: connected");  // a change keeps it docked
    EXPECT_TRUE(icon.docked());
  }
  // The tray is gone; a new one gets the icon back.
  EXPECT_TRUE(RunUntil([&] { return !icon.docked(); }));
  // The icon is not shown a second time: the same object has to notice the new tray and dock by
  // itself.
  auto tray = StartTray();
  EXPECT_TRUE(RunUntil([&] { return icon.docked(); }));
  icon.Hide();
  EXPECT_FALSE(icon.shown());
  // The test owns both images and destroys them only after the icon is hidden.
  cairo_surface_destroy(idle);
  cairo_surface_destroy(connected);
}

// A private session bus with the desktop's StatusNotifierItem watcher
// (status-notifier-watcher); DBUS_SESSION_BUS_ADDRESS points at it.
class SessionBus {
 public:
  // The address has to be in the environment before an icon is made, so the tests declare the bus
  // first. Being declared first, it is also destroyed after the icon.
  SessionBus() {
    sys::PipePair out;
    out.Create();
    sys::SpawnOptions options;
    options.stdout_fd = out.write_end();
    options.environment = environ;
    daemon_ = sys::SpawnProcess({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, options);
    // The parent's copy of the write end has to go, or the read below would never see the end of
    // the pipe if the daemon died without printing an address.
    out.CloseWrite();
    std::string address;
    // Read byte by byte up to the line break, because the daemon keeps running with its output
    // open and reading to the end would block.
    char c;
    while (read(out.read_end(), &c, 1) == 1 && c != '\n') address += c;
    EXPECT_FALSE(address.empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  // The watcher stops while its bus still exists, then the daemon. Removing the variable keeps
  // later tests from looking for a bus that is gone.
  ~SessionBus() {
    watcher_.reset();
    if (daemon_ > 0) sys::TerminateProcess(daemon_, 1000);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void StartWatcher() {
    watcher_ = std::make_unique<testing_support::BackgroundProgram>(
        std::vector<std::string>{"/usr/bin/status-notifier-watcher"});
    // The watcher counts as started once its name can be found on the bus, not when its process
    // exists.
    EXPECT_TRUE(RunUntil([] { return Busctl({"status", "org.kde.StatusNotifierWatcher"}).status == 0; }));
  }
  void StopWatcher() { watcher_.reset(); }
  // Suited to questions that another process answers; a call this process must answer itself goes
  // through CallPumping.
  static testing_support::RunResult Busctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/busctl", "--user"});
    return testing_support::RunProgram(args);
  }

 private:
  pid_t daemon_ = -1;
  std::unique_ptr<testing_support::BackgroundProgram> watcher_;
};

// busctl while the loop runs (the call is answered by this process); its
// answer as JSON (text stays UTF-8 there).
std::string CallPumping(const std::vector<std::string>& args, testing_support::ScopedTempDir& dir) {
  // The "--" ends busctl's options, so that an argument such as the -1 for GetLayout is not taken
  // for one.
  std::string command = "/usr/bin/busctl --user --json=short --";
  // The quotes keep arguments with spaces whole and let an empty one through as ''. An argument
  // must not contain a single quote itself.
  for (const auto& a : args) command += " '" + a + "'";
  // RunPumping returns only a status, so the answer travels through a file, which each call
  // overwrites.
  command += " > " + dir.file("out");
  const int status = testing_support::RunPumping({"/bin/sh", "-c", command});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  std::ifstream in(dir.file("out"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TrayIcon, AStatusNotifierItemWithItsMenuWhereTheSessionHasAWatcher) {
  SessionBus bus;
  bus.StartWatcher();
  testing_support::ScopedTempDir dir;
  Clicks clicks;
  ui::NotifyIcon icon(&clicks);
  icon.SetMenu({{1, "Open"}, {2, "Выход"}});
  cairo_surface_t* image = Dot(0x35c46a);
  ASSERT_TRUE(icon.Show(image, "CorvexVPN: подключено"));
  // The watcher is already running, so the item exists as soon as Show returns; only its
  // registration takes time and is waited for below.
  ASSERT_NE(icon.item(), nullptr);
  EXPECT_FALSE(icon.docked());  // not in a system tray
  EXPECT_TRUE(RunUntil([&] { return icon.item()->registered(); }));
  const std::string service = icon.item()->service();
  EXPECT_NE(CallPumping({"get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"},
                        dir)
                .find(service),
            std::string::npos);

  // What the desktop reads and calls.
  const std::string pixmap =
      CallPumping({"get-property", service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap"}, dir);
  // 32 × 32, the dot's opaque middle as A, R, G, B bytes.
  EXPECT_EQ(pixmap.find("{\"type\":\"a(iiay)\",\"data\":[[32,32,["), 0u) << pixmap.substr(0, 60);
  // Alpha 255, then 0x35, 0xc4 and 0x6a in decimal.
  EXPECT_NE(pixmap.find(",255,53,196,106,"), std::string::npos);
  EXPECT_NE(CallPumping({"get-property", service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip"}, dir)
                .find("подключено"),
            std::string::npos);
  // The arguments follow the signature "iias": parent 0 is the root, depth -1 means all levels,
  // and the last 0 is the length of an empty list of property names.
  const std::string layout =
      CallPumping({"call", service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout", "iias", "0", "-1", "0"}, dir);
  EXPECT_NE(layout.find("\"Open\""), std::string::npos) << layout;
  EXPECT_NE(layout.find("\"Выход\""), std::string::npos) << layout;
  CallPumping({"call", service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii", "5", "5"}, dir);
  CallPumping({"call", service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", "ii", "5", "5"},
              dir);
  // The signature "isvu" takes the item id 2, the event name, a variant holding an empty string,
  // and a timestamp of 0. The id is the one given to SetMenu, and it comes back as "item 2".
  CallPumping({"call", service, "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", "2", "clicked", "s", "", "0"},
              dir);
  // No wait is needed, because each call above returned only after busctl had finished.
  EXPECT_EQ(clicks.seen, (std::vector<std::string>{"click", "menu", "item 2"}));

  // A watcher that restarts has the icon again.
  bus.StopWatcher();
  bus.StartWatcher();
  // The new watcher itself is asked, since it starts with no knowledge of the icon; the service
  // name must be the same as before.
  EXPECT_TRUE(RunUntil([&] {
    return SessionBus::Busctl({"get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"})
               .out.find(service) != std::string::npos;
  }));
  icon.Hide();
  cairo_surface_destroy(image);
}

// A panel that starts after the client (or a session bus whose watcher
// comes late): the icon leaves the system tray's way for the watcher.
TEST(TrayIcon, AWatcherThatStartsLaterGetsTheIcon) {
  SessionBus bus;
  Clicks clicks;
  ui::NotifyIcon icon(&clicks);
  cairo_surface_t* image = Dot(0x8a94a6);
  ASSERT_TRUE(icon.Show(image, "CorvexVPN: not connected"));
  // With a bus but no watcher there is no item, and the icon falls back to a window for the system
  // tray.
  EXPECT_EQ(icon.item(), nullptr);
  EXPECT_NE(icon.window(), 0u);
  bus.StartWatcher();
  // item() is null until the watcher appears, so it is tested before it is used.
  EXPECT_TRUE(RunUntil([&] { return icon.item() && icon.item()->registered(); }));
  // The tray window is given up once the item is registered, so the icon is not offered in two
  // places, yet it still counts as visible.
  EXPECT_EQ(icon.window(), 0u);
  EXPECT_TRUE(icon.visible());
  icon.Hide();
  cairo_surface_destroy(image);
}

}  // namespace
