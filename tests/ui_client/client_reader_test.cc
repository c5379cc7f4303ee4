// The window client as a screen reader meets it: the desktop's
// accessibility bus (at-spi2-core) on a session bus of the desktop user's
// own, read and worked through pyatspi, the library screen readers use.
#include <json/json.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sys/pipe.h"
#include "tests/ui_client/client_window.h"
#include "util/json_text.h"

namespace {

using namespace client_window;

constexpr char kApplication[] = "CorvexVPN";
constexpr char kProbe[] = CORVEX_SOURCE_DIR "/tests/ui_client/atspi_probe.py";

// A session bus of the desktop user's, where the accessibility bus launcher
// is activated; gone with the object, with the accessibility bus and its
// registry. The user has no account, which a bus daemon insists on: the
// bus and what it starts see one in a mount namespace of their own.
class ReaderSession {
 public:
  explicit ReaderSession(DesktopSession& session) : session_(session) {
    std::ofstream(passwd_.file("passwd"))
        << util::ReadFileText("/etc/passwd") << "corvexdesktop:x:" << DesktopSession::kUid << ":"
        << DesktopSession::kUid << "::" << session.home() << ":/bin/sh\n";
    sys::PipePair out;
    out.Create();
    sys::SpawnOptions options;
    options.stdout_fd = out.write_end();
    options.environment = session.environment();
    std::vector<std::string> argv{"/usr/bin/unshare",
                                  "--mount",
                                  "--propagation",
                                  "private",
                                  "--",
                                  "/bin/sh",
                                  "-c",
                                  "mount --bind \"$0\" /etc/passwd && exec \"$@\"",
                                  passwd_.file("passwd")};
    for (const std::string& arg :
         session.Command({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"})) {
      argv.push_back(arg);
    }
    daemon_ = sys::SpawnProcess(argv, options);
    out.CloseWrite();
    char c;
    while (read(out.read_end(), &c, 1) == 1 && c != '\n') address_ += c;
    EXPECT_FALSE(address_.empty());
    session.SetVariable("DBUS_SESSION_BUS_ADDRESS", address_);
    session.SetVariable("NO_AT_BRIDGE", "0");
  }
  ~ReaderSession() {
    if (daemon_ > 0) sys::TerminateProcess(daemon_, 2000);
    // The launcher ends with its session bus, and its bus and registry with it.
    const std::string uid = std::to_string(DesktopSession::kUid);
    if (!WaitFor([&] { return RunProgram({"/usr/bin/pgrep", "-U", uid, "-f", "at-spi"}).status != 0; }, 5000)) {
      RunProgram({"/usr/bin/pkill", "-KILL", "-U", uid, "-f", "at-spi"});
    }
  }
  // The probe's command line, run as the desktop user on this bus.
  std::vector<std::string> Probe(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{
        "/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + session_.home(), "/usr/bin/python3", kProbe,
        kApplication};
    argv.insert(argv.end(), args.begin(), args.end());
    return session_.Command(argv);
  }
  // The application's tree, once the client is on the bus.
  Json::Value Tree() const {
    Json::Value tree;
    WaitFor(
        [&] {
          const auto run = RunProgram(Probe({"tree"}));
          return ParseJsonText(run.out, &tree) && !tree.isMember("error");
        },
        10000);
    return tree;
  }
  bool Do(const std::string& role, const std::string& name) const {
    Json::Value answer;
    return ParseJsonText(RunProgram(Probe({"do", role, name})).out, &answer) && answer["done"].asBool();
  }

 private:
  DesktopSession& session_;
  testing_support::ScopedTempDir passwd_;
  pid_t daemon_ = -1;
  std::string address_;
};

// The first node of |tree| with |role| and |name| (null when none).
const Json::Value* FindNode(const Json::Value& tree, const std::string& role, const std::string& name) {
  if (tree["role"].asString() == role && tree["name"].asString() == name) return &tree;
  for (const auto& child : tree["children"]) {
    if (const Json::Value* found = FindNode(child, role, name)) return found;
  }
  return nullptr;
}

bool HasState(const Json::Value* node, const std::string& state) {
  if (!node) return false;
  for (const auto& s : (*node)["states"]) {
    if (s.asString() == state) return true;
  }
  return false;
}

// The names of the children of |node| with |role|.
std::vector<std::string> ChildNames(const Json::Value* node, const std::string& role) {
  std::vector<std::string> names;
  if (!node) return names;
  for (const auto& child : (*node)["children"]) {
    if (child["role"].asString() == role) names.push_back(child["name"].asString());
  }
  return names;
}

class ClientReaderTest : public ClientWindowTest {
 protected:
  ReaderSession reader_{session_};
};

// The main window's tree; a location chosen and Connect pressed through
// the reader's actions; the state's text as the change a reader announces.
TEST_F(ClientReaderTest, TheWindowsTreeNamesItsControlsAndItsActionsConnect) {
  lab_.SetServerList(LabServerList({1, 6}, "[1]", {"DE", "NL"}));
  ClientWindow client(session_);
  StartAndLoad(client, 3);
  const Json::Value tree = reader_.Tree();
  ASSERT_EQ(tree["role"].asString(), "application") << tree;
  ASSERT_FALSE(tree["children"].empty()) << tree;
  const Json::Value& frame = tree["children"][0];
  EXPECT_EQ(frame["role"].asString(), "frame");
  EXPECT_EQ(frame["name"].asString().rfind("Corvex VPN ", 0), 0u) << frame["name"];
  const Json::Value* connect = FindNode(frame, "push button", "Connect");
  ASSERT_NE(connect, nullptr) << frame;
  EXPECT_TRUE(HasState(connect, "focused"));
  EXPECT_TRUE(HasState(connect, "focusable"));
  EXPECT_NE(FindNode(frame, "push button", "Menu"), nullptr);  // an icon button by its tooltip
  const Json::Value* list = nullptr;
  for (const auto& child : frame["children"]) {
    if (child["role"].asString() == "list") list = &child;
  }
  ASSERT_NE(list, nullptr) << frame;
  std::vector<std::string> rows = ChildNames(list, "list item");
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"Germany", "Netherlands", "Optimal Location"}));
  EXPECT_TRUE(HasState(FindNode(*list, "list item", "Optimal Location"), "selected"));

  // The reader's action on a row chooses it (no connection yet).
  ASSERT_TRUE(reader_.Do("list item", "Germany"));
  ASSERT_TRUE(client.WaitForLog("MainFrame: focus proxy_item_btn DEFree", 1, 5000)) << client.log();
  EXPECT_TRUE(HasState(FindNode(reader_.Tree(), "list item", "Germany"), "selected"));
  EXPECT_EQ(Count(client.log(), "MainFrame: page 1"), 0u);

  // Connect: the connected page's state text comes as a name change.
  testing_support::ScopedTempDir dir;
  const std::string heard = dir.file("heard");
  std::string listen = "exec";
  for (const std::string& arg : reader_.Probe({"listen", "60"})) listen += " '" + arg + "'";
  testing_support::BackgroundProgram listener({"/bin/sh", "-c", listen + " > '" + heard + "'"});
  ASSERT_TRUE(WaitFor([&] { return util::ReadFileText(heard).find("listening") != std::string::npos; }, 10000));
  ASSERT_TRUE(reader_.Do("push button", "Connect"));
  ASSERT_TRUE(WaitForStatePage(client, 2, kConnectMs)) << client.log();
  EXPECT_TRUE(WaitFor(
      [&] {
        return util::ReadFileText(heard).find(
                   "\"type\": \"object:property-change:accessible-name\", \"source\": \"Connected\"") !=
               std::string::npos;
      },
      10000))
      << util::ReadFileText(heard);
  EXPECT_NE(FindNode(reader_.Tree(), "label", "Connected"), nullptr);
  EXPECT_EQ(client.Interrupt(), 0);
}

// In Russian the names are Russian; the menu's check items say whether
// they are on; the sign-in page's fields are a text and a password text
// named by their labels, and what is typed into the password is not read.
TEST_F(ClientReaderTest, NamesFollowTheLanguageMenusSayTheirChecksFieldsTheirLabels) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  session_.SetVariable("LANG", "ru_RU.UTF-8");
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 2);
  Json::Value tree = reader_.Tree();
  EXPECT_NE(FindNode(tree, "push button", "Подключиться"), nullptr) << tree;
  EXPECT_NE(FindNode(tree, "list item", "Оптимальная локация"), nullptr) << tree;

  Keys(window, {"F10"});
  ASSERT_TRUE(client.WaitForLog("MainMenu: open", 1, 5000)) << client.log();
  tree = reader_.Tree();
  const Json::Value* reconnect = FindNode(tree, "check menu item", "Переподключаться автоматически");
  ASSERT_NE(reconnect, nullptr) << tree;
  EXPECT_TRUE(HasState(reconnect, "checked"));
  const Json::Value* at_start = FindNode(tree, "check menu item", "Подключаться при запуске");
  ASSERT_NE(at_start, nullptr) << tree;
  EXPECT_FALSE(HasState(at_start, "checked"));

  // The account row through the reader's action.
  ASSERT_TRUE(reader_.Do("menu item", "Вход / Регистрация"));
  ASSERT_TRUE(client.WaitForLog("AccountDlg: account/account_signin.xml", 1, 10000)) << client.log();
  TypeText("secret words");  // the e-mail field has the keyboard
  Keys(0, {"Tab"});
  TypeText("secret words");
  tree = reader_.Tree();
  const Json::Value* mail = FindNode(tree, "text", "Эл. почта");
  const Json::Value* password = FindNode(tree, "password text", "Пароль");
  ASSERT_NE(mail, nullptr) << tree;
  ASSERT_NE(password, nullptr) << tree;
  EXPECT_EQ((*mail)["text"].asString(), "secret words");
  EXPECT_EQ((*password)["text"].asString().find("secret"), std::string::npos);
  EXPECT_TRUE(HasState(password, "focused"));
  EXPECT_EQ(client.Interrupt(), 0);
}

}  // namespace
