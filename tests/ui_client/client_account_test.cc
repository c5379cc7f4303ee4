// The main menu, the account dialog, the language switch, feedback and the
// notices, through the shipped client's windows against the lab backend.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/deploy_settings.h"
#include "tests/ui_client/client_window.h"

namespace {

using namespace client_window;

constexpr int kAccountMs = 20000;
constexpr char kAccountClass[] = "AccountDlg";
constexpr char kNoticeClass[] = "CrovexCastDlg";
constexpr char kFeedbackClass[] = "CrovexFeedbackDlg";
constexpr char kLoginPath[] = "/mms/account/v2/oauth/login";
// The support address of the deployment the client runs with.
std::string SupportAddress() {
  LoadDeploySettings(std::string(CORVEX_DIST_DIR) + "/deploy.json");
  return GetDeploySettings().support_email;
}

// An address no earlier run of the lab has registered.
std::string FreshAddress(const std::string& prefix) {
  return prefix + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "@lab.example";
}

class ClientAccountTest : public ClientWindowTest {
 protected:
  // The account dialog opened from the main menu's account row.
  unsigned long OpenAccount(ClientWindow& client, unsigned long window, size_t pages_before) {
    ClickMenuItem(window, "login_info");
    EXPECT_TRUE(client.WaitForLog("AccountDlg: account/", pages_before + 1, 10000)) << client.log();
    return WaitForWindow(kAccountClass);
  }
  void SignUp(unsigned long dialog, const std::string& email, const std::string& password) {
    TypeInto(dialog, register_, "account_name", email);
    TypeInto(dialog, register_, "passwd", password);
    TypeInto(dialog, register_, "passwd2", password);
    ClickAt(dialog, register_.Center("bt_signup"), register_.width());
  }
  void SignIn(unsigned long dialog, const std::string& email, const std::string& password) {
    TypeInto(dialog, signin_, "account_name", email);
    TypeInto(dialog, signin_, "passwd", password);
    ClickAt(dialog, signin_.Center("bt_push_signin"), signin_.width());
  }
  // The dialog that replaced |before| (a page change closes one and opens
  // the next).
  static unsigned long NextDialog(unsigned long before) {
    unsigned long dialog = 0;
    WaitFor([&] { return (dialog = FindWindow(kAccountClass)) != 0 && dialog != before; }, kAccountMs);
    return dialog;
  }

  SkinLayout signin_{"account/account_signin.xml"};
  SkinLayout register_{"account/account_register.xml"};
  SkinLayout vip_{"account/account_vip_info.xml"};
};

TEST_F(ClientAccountTest, SignUpShowsTheVipPlanThenSignOutAndSignInAgain) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 2);
  unsigned long dialog = OpenAccount(client, window, 0);
  ASSERT_NE(dialog, 0u);
  EXPECT_NE(client.log().find("AccountDlg: account/account_signin.xml"), std::string::npos);
  // The menu opened the sign-in page: reported.
  EXPECT_TRUE(WaitFor([&] { return AnalyticsEvents(lab_, "user_login_show") == 1; }, 20000));
  ClickAt(dialog, signin_.Center("bt_to_signup"), signin_.width());
  dialog = NextDialog(dialog);
  ASSERT_TRUE(client.WaitForLog("AccountDlg: account/account_register.xml", 1, 5000)) << client.log();

  // A "vip" address holds a subscription in the lab: after the sign-up the
  // client signs in, polls the status and shows the plan and its expiry.
  const std::string email = FreshAddress("vip");
  SignUp(dialog, email, "correct horse");
  ASSERT_TRUE(client.WaitForLog("AccountDlg: information of a VIP account, plan \"Monthly\" until 20", 1, kAccountMs))
      << client.log();
  dialog = NextDialog(dialog);
  ASSERT_NE(dialog, 0u);
  // The page that replaced the sign-up page holds the main window as the
  // first did: a click there opens nothing.
  Click(window, "menu_btn");
  usleep(700 * 1000);
  EXPECT_EQ(FindWindow("MenuWnd"), 0u);
  EXPECT_EQ(Count(client.log(), "MainMenu: open"), 1u);

  ClickAt(dialog, vip_.Center("bt_signout"), vip_.width());
  ASSERT_TRUE(client.WaitForLog("AccountDlg: account/account_signin.xml", 2, kAccountMs)) << client.log();
  dialog = NextDialog(dialog);
  SignIn(dialog, email, "correct horse");
  EXPECT_TRUE(client.WaitForLog("AccountDlg: information of a VIP account", 2, kAccountMs)) << client.log();

  // Closing gives the main window back.
  dialog = NextDialog(dialog);
  ClickAt(dialog, vip_.Center("closebtn"), vip_.width());
  EXPECT_TRUE(WaitFor([] { return FindWindow(kAccountClass) == 0; }, 5000));
  const unsigned long menu = OpenMainMenu(window);
  EXPECT_NE(menu, 0u);
  EXPECT_TRUE(client.WaitForLog("MainMenu: open, 240 wide, signed in", 1, 5000)) << client.log();
  EXPECT_EQ(client.Interrupt(), 0);
}

// Without a mouse: the account row from the menu, the sign-up page by Tab,
// the fields by typing, Tab and Return, signing out and in the same way,
// and Escape closing the dialog.
TEST_F(ClientAccountTest, SignUpSignOutAndSignInByTheKeyboardAlone) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 2);
  Keys(window, {"F10"});
  const unsigned long menu = WaitForWindow("MenuWnd");
  ASSERT_NE(menu, 0u);
  Keys(menu, {"Down", "Return"});
  ASSERT_TRUE(client.WaitForLog("AccountDlg: account/account_signin.xml", 1, 10000)) << client.log();
  unsigned long dialog = WaitForWindow(kAccountClass);
  ASSERT_NE(dialog, 0u);
  // The e-mail field has the keyboard; past the password, "forgot" and
  // "Sign in" lies "Sign up". The keys go where the desktop's focus is, as
  // a keyboard's do.
  Keys(0, {"Tab", "Tab", "Tab", "Tab", "Return"});
  ASSERT_TRUE(client.WaitForLog("AccountDlg: account/account_register.xml", 1, 5000)) << client.log();
  dialog = NextDialog(dialog);
  const std::string email = FreshAddress("vip");
  TypeText(email);
  Keys(0, {"Tab"});
  TypeText("correct horse");
  Keys(0, {"Tab"});
  TypeText("correct horse");
  Keys(0, {"Tab", "Return"});  // "Sign up"
  ASSERT_TRUE(client.WaitForLog("AccountDlg: information of a VIP account", 1, kAccountMs)) << client.log();
  dialog = NextDialog(dialog);
  // Minimise, close, then "Sign out".
  Keys(0, {"Tab", "Tab", "Tab", "space"});
  ASSERT_TRUE(client.WaitForLog("AccountDlg: account/account_signin.xml", 2, kAccountMs)) << client.log();
  dialog = NextDialog(dialog);
  TypeText(email);
  Keys(0, {"Tab"});
  TypeText("correct horse");
  Keys(0, {"Return"});  // in the password field: "Sign in"
  ASSERT_TRUE(client.WaitForLog("AccountDlg: information of a VIP account", 2, kAccountMs)) << client.log();
  dialog = NextDialog(dialog);
  Keys(0, {"Escape"});
  EXPECT_TRUE(WaitFor([] { return FindWindow(kAccountClass) == 0; }, 5000));
  EXPECT_EQ(client.Interrupt(), 0);
}

TEST_F(ClientAccountTest, InputIsCheckedFirstAndTheBackendsRefusalsAreShown) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 2);
  unsigned long dialog = OpenAccount(client, window, 0);
  ASSERT_NE(dialog, 0u);

  // Seven characters: refused before anything is sent.
  SignIn(dialog, "someone@lab.example", "1234567");
  EXPECT_TRUE(client.WaitForLog("sign_in_err_info \"The password must be at least 8 characters long.\"", 1, 5000))
      << client.log();
  EXPECT_TRUE(lab_.JournalFor(kLoginPath).empty());

  // No such account (the password now eight characters long).
  TypeInto(dialog, signin_, "passwd", "8");
  ClickAt(dialog, signin_.Center("bt_push_signin"), signin_.width());
  EXPECT_TRUE(client.WaitForLog("sign_in_err_info \"No account uses this e-mail address.\"", 1, kAccountMs))
      << client.log();
  EXPECT_EQ(lab_.JournalFor(kLoginPath).size(), 1u);

  // Any other refusal: a wrong address or password, both fields marked.
  Json::Value fault;
  fault["mode"] = "code";
  fault["code"] = 10003;
  lab_.SetFault(kLoginPath, fault);
  ClickAt(dialog, signin_.Center("bt_push_signin"), signin_.width());
  EXPECT_TRUE(client.WaitForLog("sign_in_err_info \"Wrong e-mail address or password.\"", 1, kAccountMs))
      << client.log();

  // The backend's bound-device answer: its notice instead of an error line.
  fault["code"] = 10204;
  lab_.SetFault(kLoginPath, fault);
  ClickAt(dialog, signin_.Center("bt_push_signin"), signin_.width());
  const unsigned long notice = WaitForWindow(kDialogClass, kAccountMs);
  ASSERT_NE(notice, 0u) << client.log();
  SkinLayout tips("account/sign_in_max_bind_tips.xml");
  ClickAt(notice, tips.Center("dlg_cancel"), tips.width());
  EXPECT_TRUE(WaitFor([] { return FindWindow(kDialogClass) == 0; }, 5000));
  EXPECT_EQ(client.Interrupt(), 0);
}

TEST_F(ClientAccountTest, ALanguageChangesEveryTextAtOnce) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  const auto tray = StartTray();
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 2);
  struct Step {
    int row;
    const char* code;
    const char* refresh;
    const char* tray;
  };
  const Step steps[] = {
      {1, "ru", "Обновить", "CorvexVPN: не подключено"},
      {2, "es", "Actualizar", "CorvexVPN: desconectado"},
      {3, "ua", "Оновити", "CorvexVPN: не підключено"},
      {0, "en", "Refresh", "CorvexVPN: not connected"},
  };
  int last_width = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.code);
    ChooseLanguage(window, step.row);
    const std::string line = std::string("MainFrame: language ") + step.code + ", refresh button \"" + step.refresh;
    ASSERT_TRUE(client.WaitForLog(line, 1, 5000)) << client.log();
    EXPECT_TRUE(client.WaitForLog(std::string("MainFrame: tray \"") + step.tray, 1, 1000)) << client.log();
    // The refresh button's width follows its text.
    const std::string log = client.log();
    const size_t at = log.rfind(line) + line.size() + 2;
    const int width = std::stoi(log.substr(at));
    EXPECT_NE(width, last_width);
    last_width = width;
  }
  // The language in force already: nothing happens.
  ChooseLanguage(window, 0);
  usleep(500 * 1000);
  EXPECT_EQ(Count(client.log(), "MainFrame: language "), 4u);
  EXPECT_EQ(client.Interrupt(), 0);
}

// This desktop's program for the links of |scheme| (mailto, http), as
// xdg-open finds one (the system's applications folder); it writes the
// links it gets to a file.
class LinkProgram {
 public:
  LinkProgram(const std::string& dir, const std::string& scheme)
      : dir_(dir), desktop_file_("corvex-lab-" + scheme + ".desktop") {
    Remove();
    std::filesystem::create_directories(kApplications);
    const std::string program = dir_ + "/" + scheme + "-program";
    WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + received() + "'\n");
    chmod(program.c_str(), 0755);
    WriteFile(std::string(kApplications) + "/" + desktop_file_, "[Desktop Entry]\nType=Application\nName=Lab " +
                                                                    scheme + "\nExec=" + program +
                                                                    " %u\nMimeType=x-scheme-handler/" + scheme + ";\n");
    WriteFile(std::string(kApplications) + "/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/" + scheme + "=" + desktop_file_ + "\n");
  }
  ~LinkProgram() { Remove(); }
  std::string received() const { return dir_ + "/links"; }

 private:
  static constexpr char kApplications[] = "/usr/local/share/applications";
  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
  }
  void Remove() {
    std::remove((std::string(kApplications) + "/" + desktop_file_).c_str());
    std::remove((std::string(kApplications) + "/mimeapps.list").c_str());
    std::remove(received().c_str());
  }
  std::string dir_;
  std::string desktop_file_;
};

TEST_F(ClientAccountTest, FeedbackOpensTheMailProgram) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  LinkProgram mail(session_.home(), "mailto");
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 2);
  ClickMenuItem(window, "Feedback");
  ASSERT_TRUE(WaitFor([&] { return !util::ReadFileText(mail.received()).empty(); }, 10000)) << client.log();
  const std::string link = util::ReadFileText(mail.received());
  EXPECT_EQ(link.rfind("mailto:" + SupportAddress() + "?subject=WindowsFeedback-CorvexVPN&body=", 0), 0u) << link;
  EXPECT_NE(link.find("app_name:CorvexVPN%0A%0C"), std::string::npos) << link;
  usleep(500 * 1000);
  EXPECT_EQ(FindWindow(kFeedbackClass), 0u);
  EXPECT_EQ(client.Interrupt(), 0);
}

// A newer release in the update feed: the menu's top row says so and opens
// the download page; an older or equal one, or none, shows no row.
TEST_F(ClientAccountTest, ANewerReleaseIsOfferedInTheMenuAndOpensTheDownloadPage) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  struct Feed {
    const char* version;
    bool offered;
  } feeds[] = {{"1.0.2.7", false}, {"1.0.10", true}};
  for (const auto& feed : feeds) {
    SCOPED_TRACE(feed.version);
    lab_.SetAppcast(std::string("<rss><channel><item><enclosure url=\"https://h/c.deb\" sparkle:version=\"") +
                    feed.version + "\"/></item></channel></rss>");
    LinkProgram browser(session_.home(), "http");
    ClientWindow client(session_);
    const unsigned long window = StartAndLoad(client, 2);
    const std::string offered = std::string("MainFrame: the menu offers the update to ") + feed.version;
    if (!feed.offered) {
      // The check has answered (the feed was fetched) and found nothing newer.
      ASSERT_TRUE(WaitFor([&] { return !lab_.JournalFor("/windows/downloads/corvex/appcast.xml").empty(); }, 10000));
      usleep(500 * 1000);
      EXPECT_EQ(client.log().find(offered), std::string::npos) << client.log();
      OpenMainMenu(window);
      ASSERT_TRUE(client.WaitForLog("MainMenu: open, ", 1, 5000)) << client.log();
      EXPECT_EQ(client.log().find("offers the update"), std::string::npos) << client.log();
      EXPECT_EQ(client.Interrupt(), 0);
      continue;
    }
    ASSERT_TRUE(client.WaitForLog(offered, 1, 10000)) << client.log();
    EXPECT_EQ(testing_support::JournalHeader(lab_.JournalFor("/windows/downloads/corvex/appcast.xml").at(0),
                                             "X-Product-License"),
              "Pro");
    const unsigned long menu = OpenMainMenu(window);
    ASSERT_TRUE(client.WaitForLog("MainMenu: open, ", 1, 5000)) << client.log();
    EXPECT_NE(client.log().find(std::string(", offers the update to ") + feed.version), std::string::npos);
    // The row is on top, above the account row; the menu grew by its height.
    const int height = WindowHeight(menu);
    const int row_middle =
        (4 + MainMenu::kUpdateRowHeight / 2) * height / (MainMenu::kHeight + MainMenu::kUpdateRowHeight);
    RunProgram({"/usr/bin/xdotool", "mousemove", "--window", std::to_string(menu),
                std::to_string(WindowWidth(menu) / 2), std::to_string(row_middle), "sleep", "0.3", "click", "1"});
    ASSERT_TRUE(WaitFor([&] { return !util::ReadFileText(browser.received()).empty(); }, 10000)) << client.log();
    EXPECT_EQ(util::ReadFileText(browser.received()),
              "http://" + GetDeploySettings().pages_host + MainMenu::kDownloadPage + "\n");
    EXPECT_EQ(client.Interrupt(), 0);
  }
}

// The leak protection's three items, its local network item and the
// reconnect item change their settings and keep them.
TEST_F(ClientAccountTest, TheProtectionAndReconnectItemsChangeTheirSettings) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 2);
  const std::string settings = install_.path("data/corvex.cfg");
  // The submenu's rows: three modes, a line, the local network, the hint.
  constexpr int kRow = 40;
  constexpr int kSubMenuHeight = 3 * kRow + 9 + kRow + 76;
  struct Row {
    int y;
    const char* log;
    const char* member;
  } rows[] = {
      {2 * kRow + kRow / 2, "settings: leak protection: always", "\"protection\":\"always\""},
      {kRow / 2, "settings: leak protection: off", "\"protection\":\"off\""},
      {3 * kRow + 9 + kRow / 2, "settings: the local network through the leak protection: blocked",
       "\"allow_lan\":false"},
      {kRow + kRow / 2, "settings: leak protection: on_drop", "\"protection\":\"on_drop\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.log);
    const unsigned long sub = OpenSubMenu(window, "protection");
    ASSERT_NE(sub, 0u);
    ClickSubMenuAt(sub, row.y, kSubMenuHeight);
    ASSERT_TRUE(client.WaitForLog(row.log, 1, 5000)) << client.log();
    EXPECT_NE(util::ReadFileText(settings).find(row.member), std::string::npos) << util::ReadFileText(settings);
  }
  // The hint row is no item: resting on it and clicking changes nothing.
  const unsigned long sub = OpenSubMenu(window, "protection");
  ASSERT_NE(sub, 0u);
  ClickSubMenuAt(sub, kSubMenuHeight - 30, kSubMenuHeight);
  EXPECT_FALSE(client.WaitForLog("settings: leak protection:", 4, 1500));
  RunProgram({"/usr/bin/xdotool", "key", "Escape"});

  ClickMenuItem(window, "auto_reconnect");
  ASSERT_TRUE(client.WaitForLog("settings: reconnect automatically: off", 1, 5000)) << client.log();
  EXPECT_NE(util::ReadFileText(settings).find("\"auto_reconnect\":false"), std::string::npos);
  ClickMenuItem(window, "auto_reconnect");
  ASSERT_TRUE(client.WaitForLog("settings: reconnect automatically: on", 1, 5000)) << client.log();
  EXPECT_NE(util::ReadFileText(settings).find("\"auto_reconnect\":true"), std::string::npos);

  ClickMenuItem(window, "auto_connect");
  ASSERT_TRUE(client.WaitForLog("settings: connect when the client starts: on", 1, 5000)) << client.log();
  EXPECT_NE(util::ReadFileText(settings).find("\"auto_connect\":true"), std::string::npos);
  // The session's autostart entry: this client, hidden to the notification area.
  const std::string entry = session_.home() + "/.config/autostart/corvexvpn.desktop";
  ClickMenuItem(window, "launch_at_login");
  ASSERT_TRUE(client.WaitForLog("settings: start at login: on", 1, 5000)) << client.log();
  EXPECT_NE(util::ReadFileText(entry).find(
                "\nExec=\"" + std::filesystem::canonical(install_.path("corvexvpn")).string() + "\" \"--minimized\"\n"),
            std::string::npos)
      << util::ReadFileText(entry);
  EXPECT_NE(util::ReadFileText(settings).find("\"launch_at_login\":true"), std::string::npos);
  ClickMenuItem(window, "launch_at_login");
  ASSERT_TRUE(client.WaitForLog("settings: start at login: off", 1, 5000)) << client.log();
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(client.Interrupt(), 0);
}

TEST_F(ClientAccountTest, WithoutAMailProgramTheAddressIsCopiedAndNoticesReplaceEachOtherAndGo) {
  // Node 5 answers only its probe: the attempt stays in its connecting
  // page, where a row click shows the list-locked notice.
  lab_.SetServerList(LabServerList({5}, "[1]"));
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 2);
  Click(window, "connect_btn", "state_page_tab", 0);
  ASSERT_TRUE(WaitForStatePage(client, 1, 15000)) << client.log();
  ClickAt(window, main_.Row(0), main_.width());
  ASSERT_TRUE(client.WaitForLog("Notice: cannot_change.xml", 1, 5000)) << client.log();
  // It goes by itself after five seconds.
  usleep(3000 * 1000);
  EXPECT_NE(FindWindow(kNoticeClass), 0u);
  EXPECT_TRUE(client.WaitForLog("Notice: cannot_change.xml closed", 1, 4000)) << client.log();

  ClickAt(window, main_.Row(0), main_.width());
  ASSERT_TRUE(client.WaitForLog("Notice: cannot_change.xml", 2, 5000)) << client.log();
  ClickMenuItem(window, "Feedback");
  const unsigned long dialog = WaitForWindow(kFeedbackClass);
  ASSERT_NE(dialog, 0u) << client.log();
  SkinLayout feedback("feedback.xml");
  ClickAt(dialog, feedback.Center("copy_btn"), feedback.width());
  // The address-copied notice takes the list-locked one's place.
  EXPECT_TRUE(client.WaitForLog("Notice: email_copyed.xml", 1, 5000)) << client.log();
  EXPECT_TRUE(client.WaitForLog("Notice: cannot_change.xml closed", 2, 2000)) << client.log();
  const auto clipboard = RunProgram({"/usr/bin/xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(clipboard.out, SupportAddress());
  EXPECT_EQ(client.Interrupt(), 0);
}

}  // namespace
