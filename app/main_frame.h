#pragma once

#include <memory>
#include <string>

#include "app/cdatamgr.h"
#include "app/client_session.h"
#include "app/connection_view.h"
#include "app/ui/base_modal_dlg.h"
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
                  public CBaseModalDlg::Delegate {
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
  // The entries of a desktop-drawn tray menu.
  static constexpr int kTrayItemOpen = 1;
  static constexpr int kTrayItemExit = 2;

  MainFrame(const ui::SkinArchive* skin, MainVpnManager* vpn);
  ~MainFrame() override;
  // The one main window (null before and after it).
  static MainFrame* Get();

  ClientSession* session() { return session_.get(); }
  CDataMgr* GetDataMgr() { return session_->data(); }
  bool closing() const { return closing_; }
  // Shown normally and in front (the tray's click, a second start).
  void ShowMainWindow();
  void RefreshServerList() { session_->RefreshServerList(); }
  void UpdateStatusDisplay();
  void UpdateTrayState(int page);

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
  void OnFirstFrame() override;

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

  // CBaseModalDlg::Delegate.
  void OnModalOk(CBaseModalDlg* dialog) override;
  void OnModalCancel(CBaseModalDlg*) override {}

 private:
  void OnRowClick(const ServerListView::RowClick& click);
  void ShowLocation(int name_id, const std::wstring& country, const std::wstring& icon);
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
};
