#pragma once

#include <memory>
#include <string>

#include "app/cdatamgr.h"
#include "app/client_session.h"
#include "app/connection_view.h"
#include "app/login_service.h"
#include "app/ui/account_dlg.h"
#include "app/ui/base_modal_dlg.h"
#include "app/ui/main_menu.h"
#include "app/ui/server_list_view.h"
#include "app/ui/status_display.h"
#include "app/ui/tray_icon.h"
#include "platform/ui/window.h"

class MainVpnManager;

namespace ui {
class TabLayout;
}

// The client's window: the locations on the left, the connection on the
// right, the icon in the notification area. A face of the client session:
// it shows what the session and its controller decide and hands them the
// user's clicks. Closing it hides it; the menus' "exit" ends the client.
class MainFrame : public ui::WindowBase,
                  public TrayIcon::Delegate,
                  public ConnectionView,
                  public CDataMgr::Delegete,
                  public ListStateView,
                  public CBaseModalDlg::Delegate,
                  public MainMenu::Delegate,
                  public CAccountDlg::Delegate,
                  public LoginService::Observer {
 public:
  static constexpr char kClassName[] = "CorvexVPNWnd";
  static constexpr unsigned kMsgShowFeedback = 1127;
  static constexpr unsigned kMsgShowAccount = 1134;
  // The session's start-up, once the window is on the screen.
  static constexpr unsigned kMsgStartSession = 2101;
  static constexpr int kTrayIdleText = 128;
  static constexpr int kTrayConnectingText = 129;
  static constexpr int kTrayConnectedText = 130;
  static constexpr int kTrayOpenText = 108;
  static constexpr int kTrayExitText = 109;
  // The idle page's subtitle: not protected, or blocked after a drop.
  static constexpr int kNotProtectedText = 242;
  static constexpr int kTrafficBlockedText = 291;
  // The reconnecting page's title, also the tray's tooltip then.
  static constexpr int kReconnectingText = 292;
  // The account timers: a status poll that did not finish is asked again;
  // a confirmed sign-in is checked every minute and its plan every half
  // hour.
  static constexpr unsigned kTimerStatusRetry = 1007;
  static constexpr unsigned kTimerSignInCheck = 1011;
  static constexpr unsigned kTimerPlanRefresh = 1012;
  // A start hidden to the notification area checks that an icon is there.
  static constexpr unsigned kTimerHiddenStart = 1013;
  static constexpr unsigned kHiddenStartCheckMs = 2000;
  // The tray icon's tooltip, after the usual wait over it.
  static constexpr unsigned kTimerTrayTooltip = 1014;
  static constexpr int kTrayTooltipDrop = 20;  // below the pointer, layout units
  static constexpr unsigned kStatusRetryMs = 3000;
  static constexpr unsigned kSignInCheckMs = 60 * 1000;
  static constexpr unsigned kPlanRefreshMs = 30 * 60 * 1000;
  static constexpr int kMaxStatusRetries = 20;
  // The entries of a desktop-drawn tray menu.
  static constexpr int kTrayItemOpen = 1;
  static constexpr int kTrayItemExit = 2;

  MainFrame(const ui::SkinArchive* skin, MainVpnManager* vpn);
  ~MainFrame() override;
  // The one main window (null before and after it).
  static MainFrame* Get();
  // The state pages' tab index (0 idle, 1 connecting, 2 connected,
  // 3 reconnecting).
  static int PageIndex(Page page);
  static std::string LangText(int id);

  ClientSession* session() { return session_.get(); }
  CDataMgr* GetDataMgr() { return session_->data(); }
  bool closing() const { return closing_; }
  // Shown normally and in front (the tray's click, a second start).
  void ShowMainWindow();
  void RefreshServerList() { session_->RefreshServerList(); }
  void UpdateStatusDisplay();
  void UpdateTrayState(int page);
  void ShowMainMenu();
  // Starts hidden to the notification area ("--minimized"); minimised
  // instead where no icon shows there.
  void StartHidden();
  // Hidden to the notification area where an icon is shown there, else
  // minimised; |why| for the log.
  void HideOrMinimize(const char* why);
  // The interface language by its code ("en", "ru", "es", "ua"): every
  // open window's texts at once.
  void ChangeLanguage(const std::string& code);
  // A mail to the support team; without a mail program the support address
  // to copy.
  void SendFeedback();
  // The account dialog on the page the account is on.
  void ShowAccount();

  // ui::WindowBase.
  std::string GetWindowClassName() const override { return kClassName; }
  std::string GetSkinFolder() const override { return "skin/"; }
  std::string GetSkinFile() const override { return "skin.xml"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  void Notify(const ui::Notify& notify) override;
  bool HandleCustomMessage(unsigned message, uintptr_t wparam, intptr_t lparam) override;
  bool OnKeyDown(unsigned long keysym) override;
  bool OnButtonPress(ui::Point pt) override;
  void OnCloseRequest() override { Hide(); }
  void OnTimer(unsigned id) override;
  void OnFirstFrame() override;
  void OnShown() override;

  // ConnectionView.
  void ShowPage(Page page) override;
  Page CurrentPage() const override;
  void ShowNotice(const std::string& layout) override;
  void ShowModal(const std::string& layout, int kind) override;
  void SetProgress(int percent) override;
  void SetConnectedTime(const std::wstring& text) override;
  void EnableServerList(bool enable) override;
  void EnableRefreshButton(bool enable) override;
  void OpenWebPage(const std::string& url) override;
  void RefreshStatus() override { UpdateStatusDisplay(); }
  void ShowTrafficBlocked(bool blocked) override;

  // CDataMgr::Delegete.
  void AddServerItem(const ServerEntry& entry, bool selected) override;

  // ListStateView.
  void OnListLoading() override;
  void OnListCleared() override;
  void OnListLoaded() override;

  // TrayIcon::Delegate.
  void OnTrayClick() override { ShowMainWindow(); }
  void OnTrayMenu(ui::Point at) override;
  void OnTrayMenuItem(int id) override;
  void OnTrayHover(bool inside, ui::Point at, const std::string& text) override;

  // CBaseModalDlg::Delegate.
  void OnModalOk(CBaseModalDlg* dialog) override;
  void OnModalCancel(CBaseModalDlg*) override {}

  // MainMenu::Delegate.
  void OnMenuAccount() override { PostMessage(kMsgShowAccount); }
  void OnMenuFeedback() override { PostMessage(kMsgShowFeedback); }
  void OnMenuPage(const std::string& url) override { OpenWebPage(url); }
  void OnMenuLanguage(const std::string& code) override { ChangeLanguage(code); }
  void OnMenuExit() override { Exit(); }
  void OnMenuProtection(ProtectionMode mode) override;
  void OnMenuAllowLan(bool on) override;
  void OnMenuAutoReconnect(bool on) override;
  void OnMenuAutoConnect(bool on) override;
  void OnMenuLaunchAtLogin(bool on) override;

  // CAccountDlg::Delegate.
  void OnAccountDialogClosed(CAccountDlg*) override { SetVisible("main_window_shadow", false); }
  void OnAccountAction(CAccountDlg* dialog, int action) override;
  CAccountDlg::Account CurrentAccount() override;

  // LoginService::Observer.
  void OnUserActive(int32_t user_id, const std::string& token, const std::string& user_name,
                    const std::string& user_passwd, uint8_t flag) override;
  void OnSignup(const std::string& answer, int32_t code) override;
  void OnLogin(const std::string& answer, int32_t code) override;
  void OnLogout(const std::string& answer, int32_t code) override;
  void OnStatus(bool task_done, const std::string& answer, bool vip_before, bool vip_after,
                const std::string& email_before, const std::string& email_after) override;
  void OnLoginStateInvalid(int32_t code) override;
  void OnVipStatusChanged(int32_t code, int32_t new_status, int32_t old_status) override;

 private:
  // What the first frame does not need (once): the tray icon, the repair of
  // a killed run's leftovers, then the session.
  void CompleteStart();
  // The open account dialog's messages (none when it is closed).
  void PostToAccountDialog(unsigned message, uintptr_t wparam = 0, intptr_t lparam = 0);
  void RebuildServerList();
  bool SignedIn() const;
  void OnRowClick(const ServerListView::RowClick& click);
  // The tray icon's tooltip where the pointer rests on it.
  void ShowTrayTooltip();
  // The menu's update row from now on, for the release the update check
  // finds newer than this one.
  void HearOfUpdates();
  // The engine and the server's address in the location card while
  // connected; hidden otherwise.
  void ShowServerInfo(bool connected);
  void ShowLocation(int name_id, const std::string& country, const std::string& icon);
  void Exit();
  void SetLabelText(const char* name, const std::wstring& text);
  void Enable(const char* name, bool enable);
  void SetVisible(const char* name, bool visible);

  MainVpnManager* vpn_;
  std::unique_ptr<ClientSession> session_;
  std::unique_ptr<ServerListView> list_view_;
  std::unique_ptr<TrayIcon> tray_;
  ui::TabLayout* state_tab_ = nullptr;
  QualityReport quality_;
  bool closing_ = false;
  bool auto_connect_pending_ = true;
  bool session_started_ = false;
  // The newer release's version the update check found; empty for none.
  std::string update_version_;
  // The tooltip waiting to show over the tray icon: its place and text.
  ui::Point tray_tooltip_at_;
  std::string tray_tooltip_;
  LoginService* login_ = nullptr;
  // The device account the backend knows this client by.
  int32_t user_id_ = 0;
  std::string token_;
  std::string user_name_;
  std::string user_passwd_;
  int status_retries_ = 0;
};
