// The main window's menu and what its items do that concerns the whole
// client: the interface language, the leak protection, reconnecting, the
// feedback mail and the update row.
#include "app/main_frame.h"

#include "app/app_settings.h"
#include "app/deploy_settings.h"
#include "app/lang.h"
#include "app/setting_change.h"
#include "app/thread/events.h"
#include "app/thread_impl.h"
#include "app/ui/feedback_dlg.h"
#include "app/ui/feedback_facts.h"
#include "app/ui/notice_dlg.h"
#include "app/ui/skin.h"
#include "app/updater.h"
#include "platform/base/logging.h"
#include "platform/sys/desktop_open.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls.h"
#include "util/sysinfo.h"
#include "util/text.h"

// The menu gets a snapshot: its state is gathered afresh at each opening, so a setting or account
// changed since the last one shows without the menu being told.
void MainFrame::ShowMainMenu() {
  ui::Control* button = manager().FindControl("menu_btn");
  if (!button) return;
  MainMenu::State state;
  state.language = CurrentLanguage();
  state.signed_in = SignedIn();
  state.email = session_->data()->account().email;
  state.protection = AppSettings::Instance()->protection;
  state.allow_lan = AppSettings::Instance()->allow_lan;
  state.auto_reconnect = AppSettings::Instance()->auto_reconnect;
  state.auto_connect = AppSettings::Instance()->auto_connect;
  state.launch_at_login = AppSettings::Instance()->launch_at_login;
  state.update_version = update_version_;
  // The origin depends on the language because the menu's width does. It is relative to the
  // window, so the window's screen position is added below: (10, 40) in a window at (200, 100)
  // becomes (210, 140).
  const ui::Point at = MainMenu::Origin(button->pos(), MainMenu::Width(state.language), manager().scale());
  const ui::Rect window = screen_rect();
  MainMenu::Show(ResourceSkin(), {window.left + at.x, window.top + at.y}, state, this);
}

void MainFrame::HearOfUpdates() {
  Updater::Instance()->SetFoundListener([](const AppcastItem& item) {
    // The listener copies just the version and leaves the rest to the UI thread, so
    // update_version_ needs no lock.
    PostTaskToThread(kUiThread, FROM_HERE, [version = item.version] {
      // The frame is looked up when the task runs, not captured, since it may be gone by then. A
      // version already offered changes nothing and is not logged again.
      MainFrame* frame = MainFrame::Get();
      if (!frame || frame->closing() || frame->update_version_ == version) return;
      frame->update_version_ = version;
      LOG(INFO) << "MainFrame: the menu offers the update to " << version;
    });
  });
}

void MainFrame::ChangeLanguage(const std::string& code) {
  if (code == CurrentLanguage()) return;
  RaiseEvent(EventChannel::kStat, "vpn_language_click", {{"item_name", code}});
  // The language must change before the steps below, which look their texts up in the one in
  // force.
  ChangeLanguageSetting(session_->controller(), code);
  // The refresh button's width follows its text ("autowidth").
  ui::WindowBase::ReapplyTextsEverywhere();
  // The tray's tooltip and menu in the new language.
  if (tray_) {
    tray_->SetMenu({{kTrayItemOpen, LangText(kTrayOpenText)}, {kTrayItemExit, LangText(kTrayExitText)}});
  }
  UpdateTrayState(PageIndex(CurrentPage()));
  CloseAllNotices();
  RaiseEvent(EventChannel::kAnalytics, "vpn_language_click", {{"item_name", code}});
  const ui::Control* refresh = manager().FindControl("refreshbtn");
  LOG(INFO) << "MainFrame: language " << CurrentLanguage() << ", refresh button \""
            << (refresh ? refresh->text() : std::string()) << "\" " << (refresh ? refresh->fixed_width() : 0)
            << " wide";
}

// This handler and the next two pass the session's controller along; the last two settings are
// changed by value alone.
void MainFrame::OnMenuProtection(ProtectionMode mode) { ChangeProtection(session_->controller(), mode); }

void MainFrame::OnMenuAllowLan(bool on) { ChangeAllowLan(session_->controller(), on); }

void MainFrame::OnMenuAutoReconnect(bool on) { ChangeAutoReconnect(session_->controller(), on); }

void MainFrame::OnMenuAutoConnect(bool on) { ChangeAutoConnect(on); }

void MainFrame::OnMenuLaunchAtLogin(bool on) { ChangeLaunchAtLogin(on); }

void MainFrame::SendFeedback() {
  const std::string support = GetDeploySettings().support_email;
  const std::string link = FeedbackMailLink(support, CollectFeedbackFacts(std::to_string(user_id_)));
  // The callbacks may run after this method has returned, so they hold their own copy of the
  // support address and no pointer to the window.
  sys::OpenWithDesktop(link, [support](sys::OpenResult result) {
    MainFrame* frame = MainFrame::Get();
    // Just the missing mail program leads to the dialog; every other result ends here without a
    // word to the user.
    if (result != sys::OpenResult::kNoProgram || !frame || frame->closing()) return;
    LOG(INFO) << "MainFrame: no mail program; the support address to copy";
    ShowFeedbackDlg(CFeedbackDlg::kLayout, frame, [support](int code) {
      // Looked up once more, because the window can close while the dialog is open.
      MainFrame* owner = MainFrame::Get();
      if (code != CFeedbackDlg::kCodeOk || !owner || owner->closing()) return;
      if (ui::Clipboard* clipboard = ui::Clipboard::Get()) clipboard->SetText(support);
      ::ShowNotice(kEmailCopiedNotice, owner);
    });
  });
  // Counts the click itself, whatever becomes of the mail link.
  RaiseEvent(EventChannel::kBoth, "user_feedback_click");
}
