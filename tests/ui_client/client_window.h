// The shipped client with its window, driven with xdotool on the test
// desktop inside the end-to-end lab: what the window tests share.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/main_menu.h"
#include "platform/sys/process.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/lab_install.h"
#include "tests/test_support/lab_journal.h"
#include "tests/test_support/process_runner.h"
#include "tools/skin_points.h"
#include "util/text.h"

extern char** environ;

namespace client_window {

using testing_support::LabServerList;
using testing_support::RunProgram;
using testing_support::WaitFor;

inline constexpr int kListMs = 30000;
inline constexpr int kConnectMs = 45000;
inline constexpr char kMainClass[] = "CorvexVPNWnd";
inline constexpr char kDialogClass[] = "HarborBaseModalDlg";

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The log line of row |index| of the last list loaded ("" when none).
inline std::string RowLine(const std::string& log, int index) {
  std::istringstream lines(log);
  std::vector<std::string> rows, last;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("MainFrame: row ") != std::string::npos) rows.push_back(line);
    if (line.find("MainFrame: list loaded") != std::string::npos) last = std::exchange(rows, {});
  }
  return index < static_cast<int>(last.size()) ? last[static_cast<size_t>(index)] : std::string();
}

// The position of the row of location |group| ("DEFree") in the last list.
inline int RowIndex(const std::string& log, const std::string& group) {
  for (int i = 0; !RowLine(log, i).empty(); ++i) {
    if (RowLine(log, i).find("\" " + group + " ") != std::string::npos) return i;
  }
  return -1;
}

// Clicks aim at the middles of the layouts' controls.
class SkinLayout {
 public:
  explicit SkinLayout(const std::string& file) : points_(CORVEX_SKIN_ZIP, file) {}
  int width() const { return points_.width(); }
  ui::Point Center(const std::string& name, const char* tab = nullptr, int page = 0) const {
    ui::Point at;
    EXPECT_TRUE(points_.Center(name, tab ? tab : "", page, &at)) << name;
    return at;
  }
  ui::Rect Box(const std::string& name, const char* tab = nullptr, int page = 0) const {
    ui::Rect box;
    EXPECT_TRUE(points_.Box(name, tab ? tab : "", page, &box)) << name;
    return box;
  }
  ui::Point Row(int index) const {
    ui::Point at;
    EXPECT_TRUE(points_.Row(index, &at)) << index;
    return at;
  }

 private:
  SkinPoints points_;
};

// The visible window of X class |window_class| (0 when none).
// How many analytics events named |name| (whose parameters hold |also|,
// when given) the lab backend has received.
inline size_t AnalyticsEvents(const testing_support::LabBackend& lab, const std::string& name,
                              const std::string& also = "") {
  size_t count = 0;
  for (const auto& e : lab.JournalFor("//mms/analytics/v2/events")) {
    const std::string body = e["body"].asString();
    count += body.find("\"event_name\":\"" + name + "\"") != std::string::npos &&
             (also.empty() || body.find("\"" + also + "\"") != std::string::npos);
  }
  return count;
}

inline unsigned long FindWindow(const char* window_class) {
  const auto found =
      RunProgram({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", std::string("^") + window_class + "$"});
  return found.out.empty() ? 0 : std::stoul(found.out);
}

// One member of xdotool's geometry of |window| ("WIDTH", "HEIGHT"); 0 when unknown.
inline int WindowGeometry(unsigned long window, const std::string& member) {
  const auto shell = RunProgram({"/usr/bin/xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  const size_t at = shell.out.find("\n" + member + "=");
  return at == std::string::npos ? 0 : std::stoi(shell.out.substr(at + member.size() + 2));
}
inline int WindowWidth(unsigned long window) { return WindowGeometry(window, "WIDTH"); }
inline int WindowHeight(unsigned long window) { return WindowGeometry(window, "HEIGHT"); }

// A left click at layout point |pt| of |window|, whose layout is
// |layout_width| wide at scale 1.
inline void ClickAt(unsigned long window, ui::Point pt, int layout_width) {
  const double scale = WindowWidth(window) / static_cast<double>(layout_width);
  const auto x = std::to_string(static_cast<int>(pt.x * scale)), y = std::to_string(static_cast<int>(pt.y * scale));
  EXPECT_EQ(RunProgram({"/usr/bin/xdotool", "mousemove", "--window", std::to_string(window), x, y, "sleep", "0.2",
                        "click", "1"})
                .status,
            0);
}

// Keys sent to |window| one after the other ("Tab", "shift+Tab", "Return");
// with 0, pressed on the keyboard for the window that has its focus.
inline void Keys(unsigned long window, const std::vector<std::string>& keys) {
  std::vector<std::string> argv{"/usr/bin/xdotool", "key", "--delay", "150"};
  if (window) argv.insert(argv.begin() + 2, {"--window", std::to_string(window)});
  argv.insert(argv.end(), keys.begin(), keys.end());
  RunProgram(argv);
}
// |text| typed on the keyboard, for the window that has its focus.
inline void TypeText(const std::string& text) { RunProgram({"/usr/bin/xdotool", "type", "--delay", "15", text}); }

// The desktop user the window runs as (setpriv: no account needed), a
// member of the helper's group, with a home of its own; corvexvpn-helper of
// the test's installation does the root work for it, as on a desktop.
class DesktopSession {
 public:
  static constexpr uid_t kUid = 60001;
  static constexpr char kGroup[] = "60100";

  explicit DesktopSession(const testing_support::LabInstall& install) : install_(install) {
    // The installation is the user's (its log and settings lie beside it, as
    // a self-contained one's do); the home is the user's alone.
    EXPECT_EQ(RunProgram({"/bin/chown", "-R", Owner(), install.path("")}).status, 0);
    EXPECT_EQ(chown(home_.path().c_str(), kUid, kUid), 0);
    EXPECT_EQ(chmod(helper_dir_.path().c_str(), 0755), 0);
    const std::string socket = helper_dir_.path() + "/run/helper.sock";
    helper_ = std::make_unique<testing_support::BackgroundProgram>(std::vector<std::string>{
        install.path("corvexvpn-helper"), "--socket=" + socket, std::string("--group=") + kGroup,
        std::string("--vici=") + CORVEX_LAB_STATE + "/client-charon/charon.vici"});
    EXPECT_TRUE(WaitFor([&] { return access(socket.c_str(), F_OK) == 0; }, 5000));
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "HOME" && name != "XDG_RUNTIME_DIR" && name != "XDG_CONFIG_HOME" && name != "CORVEX_STATE_DIR") {
        env_text_.push_back(entry);
      }
    }
    for (const std::string& e :
         {"HOME=" + home(), "XDG_RUNTIME_DIR=" + home() + "/run", "XDG_CONFIG_HOME=" + home() + "/.config",
          "CORVEX_STATE_DIR=" + home() + "/state", "CORVEX_HELPER_SOCKET=" + socket}) {
      env_text_.push_back(e);
    }
    for (auto& e : env_text_) env_.push_back(e.data());
    env_.push_back(nullptr);
  }
  ~DesktopSession() { helper_->Stop(SIGTERM); }

  std::vector<std::string> Command(const std::vector<std::string>& argv) const {
    const std::string uid = std::to_string(kUid);
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid,
                                    std::string("--groups=") + kGroup};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  }
  char* const* environment() const { return env_.data(); }
  // |name|=|value| in the environment of the programs started from now on.
  void SetVariable(const std::string& name, const std::string& value) {
    std::erase_if(env_text_, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    env_text_.push_back(name + "=" + value);
    env_.clear();
    for (auto& e : env_text_) env_.push_back(e.data());
    env_.push_back(nullptr);
  }
  const std::string& home() const { return home_.path(); }
  const testing_support::LabInstall& install() const { return install_; }

 private:
  static std::string Owner() { return std::to_string(kUid) + ":" + std::to_string(kUid); }

  const testing_support::LabInstall& install_;
  testing_support::ScopedTempDir home_;
  testing_support::ScopedTempDir helper_dir_;
  std::unique_ptr<testing_support::BackgroundProgram> helper_;
  std::vector<std::string> env_text_;
  std::vector<char*> env_;
};

// The client with its window, run by the desktop user, its log read as it
// grows.
class ClientWindow {
 public:
  explicit ClientWindow(const DesktopSession& session, std::vector<std::string> args = {})
      : install_(session.install()) {
    std::vector<std::string> argv{install_.path("corvexvpn"), "--enable_logging"};
    argv.insert(argv.end(), args.begin(), args.end());
    sys::SpawnOptions options;
    options.environment = session.environment();
    pid_ = sys::SpawnProcess(session.Command(argv), options);
  }
  ~ClientWindow() {
    if (pid_ > 0) sys::TerminateProcess(pid_, 10000);
  }

  std::string log() const { return util::ReadFileText(install_.path("vpn_corvex.log")); }
  bool WaitForLog(const std::string& text, size_t times, int timeout_ms) const {
    return WaitFor([&] { return Count(log(), text) >= times; }, timeout_ms);
  }
  // The exit code once it ended by itself (-1 after |timeout_ms|).
  int WaitForExit(int timeout_ms) {
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms)) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Interrupt() {
    kill(pid_, SIGINT);
    return WaitForExit(30000);
  }

 private:
  const testing_support::LabInstall& install_;
  pid_t pid_ = -1;
};

// A system tray (XEmbed) on the test desktop, gone with the object.
inline std::unique_ptr<testing_support::BackgroundProgram> StartTray() {
  return std::make_unique<testing_support::BackgroundProgram>(
      std::vector<std::string>{"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                               "--width", "120", "--height", "32", "--SetDockType", "true"});
}

// The client's icon docked in the tray (0 when it did not come).
inline unsigned long WaitForTrayIcon() {
  unsigned long icon = 0;
  WaitFor([&] { return (icon = FindWindow("corvexvpn")) != 0; }, 10000);
  return icon;
}

class ClientWindowTest : public testing_support::LabTest {
 protected:
  // The main window shown, with the list loaded.
  unsigned long StartAndLoad(ClientWindow& client, size_t rows) {
    EXPECT_TRUE(client.WaitForLog("MainFrame: list loaded, " + std::to_string(rows) + " rows", 1, kListMs))
        << client.log();
    unsigned long window = 0;
    EXPECT_TRUE(WaitFor([&] { return (window = FindWindow(kMainClass)) != 0; }, 10000));
    return window;
  }
  void Click(unsigned long window, const std::string& name, const char* tab = nullptr, int page = 0) {
    ClickAt(window, main_.Center(name, tab, page), main_.width());
  }
  // Answers the tunnel device's question with its OK when it is asked.
  void ConfirmTunnelDeviceIfAsked() {
    if (const unsigned long dialog = FindWindow(kDialogClass)) {
      SkinLayout question("tap_windows_ins.xml");
      ClickAt(dialog, question.Center("copy_btn"), question.width());
    }
  }
  // Waits for the window to show state page |page| (1 connecting, 2
  // connected), answering the tunnel device's question on the way.
  bool WaitForStatePage(const ClientWindow& client, int page, int timeout_ms) {
    return WaitFor(
        [&] {
          ConfirmTunnelDeviceIfAsked();
          return Count(client.log(), "MainFrame: page " + std::to_string(page)) >= 1;
        },
        timeout_ms);
  }

  // The main menu opened from its button.
  unsigned long OpenMainMenu(unsigned long window) {
    Click(window, "menu_btn");
    unsigned long menu = 0;
    EXPECT_TRUE(WaitFor([&] { return (menu = FindWindow("MenuWnd")) != 0; }, 5000));
    return menu;
  }
  // A point of item |name| of the open main menu (its width follows the
  // language, its rows do not).
  std::pair<int, int> MenuPoint(unsigned long menu, const std::string& name) {
    const ui::Point at = menu_.Center(name);
    const int height = WindowHeight(menu);
    const double scale = height == 0 ? 1.0 : height / static_cast<double>(MainMenu::kHeight);
    return {static_cast<int>(WindowWidth(menu) / 2), static_cast<int>(at.y * scale)};
  }
  void ClickMenuItem(unsigned long window, const std::string& name) {
    const unsigned long menu = OpenMainMenu(window);
    const auto [x, y] = MenuPoint(menu, name);
    RunProgram({"/usr/bin/xdotool", "mousemove", "--window", std::to_string(menu), std::to_string(x), std::to_string(y),
                "sleep", "0.3", "click", "1"});
  }
  // The submenu of the main menu's item |parent|, opened by resting on it.
  unsigned long OpenSubMenu(unsigned long window, const std::string& parent) {
    const unsigned long menu = OpenMainMenu(window);
    const auto [x, y] = MenuPoint(menu, parent);
    RunProgram({"/usr/bin/xdotool", "mousemove", "--window", std::to_string(menu), std::to_string(x), std::to_string(y),
                "sleep", "0.4"});
    unsigned long sub = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
          const auto found = RunProgram({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", "^MenuWnd$"});
          std::istringstream ids(found.out);
          for (std::string id; std::getline(ids, id);) {
            if (!id.empty() && std::stoul(id) != menu) sub = std::stoul(id);
          }
          return sub != 0;
        },
        5000));
    return sub;
  }
  // Clicks the open submenu |sub| at |y| of its |layout_height| layout units
  // (its rows are as tall as the layout says, at the display's scale).
  void ClickSubMenuAt(unsigned long sub, int y, int layout_height) {
    const int height = WindowHeight(sub) == 0 ? layout_height : WindowHeight(sub);
    RunProgram({"/usr/bin/xdotool", "mousemove", "--window", std::to_string(sub), "40",
                std::to_string(y * height / layout_height), "sleep", "0.3", "click", "1"});
  }
  // The main menu's language row |index| ("en", "ru", "es", "ua").
  void ChooseLanguage(unsigned long window, int index) {
    constexpr int kRow = 40;
    const unsigned long sub = OpenSubMenu(window, "Language");
    ASSERT_NE(sub, 0u);
    ClickSubMenuAt(sub, kRow * index + kRow / 2, 4 * kRow);
  }
  static unsigned long WaitForWindow(const char* window_class, int timeout_ms = 10000) {
    unsigned long window = 0;
    WaitFor([&] { return (window = FindWindow(window_class)) != 0; }, timeout_ms);
    return window;
  }
  // Types |text| into the input |field| of |layout| shown in |window|.
  static void TypeInto(unsigned long window, const SkinLayout& layout, const std::string& field,
                       const std::string& text) {
    ClickAt(window, layout.Center(field), layout.width());
    RunProgram({"/usr/bin/xdotool", "type", "--delay", "15", text});
  }

  testing_support::LabInstall install_;
  DesktopSession session_{install_};
  SkinLayout main_{"skin.xml"};
  SkinLayout menu_{"menu.xml"};
};

}  // namespace client_window
