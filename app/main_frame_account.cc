// The main window's side of the account: the dialog's actions, the account
// service's reports turned into the dialog's messages, and the account
// timers.
#include "app/main_frame.h"

#include "app/deploy_settings.h"
#include "app/main_process.h"
#include "app/switches.h"
#include "app/task_dispatch.h"
#include "app/thread/account_tasks.h"
#include "app/thread/events.h"
#include "platform/base/logging.h"

// The dialog's page is chosen by the OAuth token, whereas the status poll and the timers go by
// social_uid.
bool MainFrame::SignedIn() const { return !session_->data()->GetOAuthToken().empty(); }

void MainFrame::ShowAccount() {
  CDataMgr* data = session_->data();
  const CAccountDlg::Mode mode =
      SignedIn() ? (data->IsVip() ? CAccountDlg::kVipInfo : CAccountDlg::kFreeInfo) : CAccountDlg::kSignIn;
  // Put up before the dialog opens. OnAccountDialogClosed takes it down; if no dialog opens that
  // call will not come, so it is taken down here.
  SetVisible("main_window_shadow", true);
  if (!ShowAccountDialog(mode, this, this)) {
    SetVisible("main_window_shadow", false);
    return;
  }
  if (mode == CAccountDlg::kSignIn) RaiseEvent(EventChannel::kAnalytics, "user_login_show");
}

CAccountDlg::Account MainFrame::CurrentAccount() {
  const AccountState& state = session_->data()->account();
  // Filled by position, so the order must match the members of CAccountDlg::Account.
  return {state.email, state.product_name, state.expire_at_ms, state.max_bind_count};
}

void MainFrame::OnAccountAction(CAccountDlg* dialog, int action) {
  LOG(INFO) << "MainFrame: account action " << action;
  SetVisible("main_window_shadow", true);
  CDataMgr* data = session_->data();
  const DeploySettings& deploy = GetDeploySettings();
  // A dialog that gives way to another: the new one opens once it is gone.
  auto reopen = [this, dialog](CAccountDlg::Mode mode) {
    // The old dialog gives way first, so that two account dialogs are not open together.
    dialog->HandOver();
    if (!ShowAccountDialog(mode, this, this)) {
      // With no new dialog open, nothing else would give the window its input back or remove the
      // shadow.
      EnableInput(true);
      SetVisible("main_window_shadow", false);
    }
  };
  switch (action) {
    case CAccountDlg::kActionToSignUp:
      reopen(CAccountDlg::kSignUp);
      RaiseEvent(EventChannel::kAnalytics, "user_register_show");
      break;
    case CAccountDlg::kActionSignedOut:
      reopen(CAccountDlg::kSignIn);
      RaiseEvent(EventChannel::kAnalytics, "user_login_show");
      break;
    case CAccountDlg::kActionSignIn:
      // The loading state bridges the wait for the worker: the outcome arrives later in OnLogin,
      // which posts to the dialog or starts a status poll.
      dialog->ShowLoading(true);
      PostThreadTask(kWorkerMain, new HttpLoginTask(login_, user_id_, token_, dialog->email(), dialog->password()));
      RaiseEvent(EventChannel::kAnalytics, "user_login_click", {{"AccountInfo", dialog->email()}});
      break;
    case CAccountDlg::kActionSignOut:
      dialog->ShowLoading(true);
      PostThreadTask(kWorkerMain, new HttpLogoutTask(login_, user_id_, token_));
      RaiseEvent(EventChannel::kAnalytics, "user_logout_click");
      break;
    case CAccountDlg::kActionSignUp:
      dialog->ShowLoading(true);
      PostThreadTask(kWorkerMain, new HttpSiginupTask(login_, user_id_, token_, dialog->email(), dialog->password()));
      RaiseEvent(EventChannel::kAnalytics, "user_register_click", {{"AccountInfo", dialog->email()}});
      break;
    case CAccountDlg::kActionSignedIn: {
      // Without a token there is no account page to show, so the action is dropped.
      if (!SignedIn()) break;
      const CAccountDlg::Mode page = data->IsVip() ? CAccountDlg::kVipInfo : CAccountDlg::kFreeInfo;
      // The page already shown only takes the new account data.
      if (dialog->mode() == page) {
        dialog->FillInformation();
      } else {
        reopen(page);
      }
      break;
    }
    case CAccountDlg::kActionMinimize:
      Minimize();
      break;
    case CAccountDlg::kActionFindPassword:
      OpenWebPage("https://" + (g_enable_sandbox ? deploy.account_web_host_sandbox : deploy.account_web_host) +
                  "/forgetpassword");
      RaiseEvent(EventChannel::kAnalytics, "user_forgot_click");
      break;
    case CAccountDlg::kActionUpgrade:
      OpenWebPage(g_enable_sandbox ? deploy.pricing_page_sandbox : deploy.pricing_page);
      RaiseEvent(EventChannel::kAnalytics, "user_upgrade_click");
      break;
    case CAccountDlg::kActionFeedback:
      SendFeedback();
      SetVisible("main_window_shadow", false);
      break;
    default:
      break;
  }
}

// ---- the account service's reports ----

void MainFrame::PostToAccountDialog(unsigned message, uintptr_t wparam, intptr_t lparam) {
  // The dialog is looked up for each message rather than remembered, because the user may have
  // closed it while a request was running. The message is then dropped.
  if (ui::WindowBase* dialog = FindWindowByClass(CAccountDlg::kClassName)) dialog->PostMessage(message, wparam, lparam);
}

void MainFrame::RebuildServerList() {
  // PopulateView adds rows through AddServerItem, so the old ones must go first or they would stay
  // beside the new.
  if (list_view_) list_view_->Clear();
  session_->data()->PopulateView();
}

void MainFrame::OnUserActive(int32_t user_id, const std::string& token, const std::string& user_name,
                             const std::string& user_passwd, uint8_t) {
  user_id_ = user_id;
  token_ = token;
  user_name_ = user_name;
  user_passwd_ = user_passwd;
}

void MainFrame::OnSignup(const std::string&, int32_t code) {
  // A negative code survives the cast: -1 becomes the largest uintptr_t, and cast back to int32_t
  // it is -1 again.
  PostToAccountDialog(CAccountDlg::kMsgSignUpDone, static_cast<uintptr_t>(code));
}

void MainFrame::OnLogin(const std::string&, int32_t code) {
  // A successful sign-in with a social_uid is not reported to the dialog yet. The status poll runs
  // first, and OnStatus then posts the result, so the dialog opens its page with the plan known.
  // Other outcomes go to the dialog at once.
  if (code == 0 && !session_->data()->account().social_uid.empty()) {
    login_->StartStatusPoll();
    return;
  }
  PostToAccountDialog(CAccountDlg::kMsgSignInDone, static_cast<uintptr_t>(code));
}

void MainFrame::OnLogout(const std::string&, int32_t code) {
  CDataMgr* data = session_->data();
  if (code == 0 && data->IsVip()) {
    KillTimer(kTimerSignInCheck);
    KillTimer(kTimerPlanRefresh);
    if (data->account().social_uid.empty()) {
      // Reset before the rebuild, so the list is filled with the plan already gone.
      data->account().status = 0;
      RebuildServerList();
    }
  }
  PostToAccountDialog(CAccountDlg::kMsgSignOutDone, static_cast<uintptr_t>(code));
}

void MainFrame::OnStatus(bool task_done, const std::string&, bool vip_before, bool vip_after, const std::string&,
                         const std::string&) {
  CDataMgr* data = session_->data();
  // A finished poll without a social_uid takes the else branch too: the dialog stops loading, and
  // no periodic checks are set.
  if (task_done && !data->account().social_uid.empty()) {
    SetTimer(kTimerSignInCheck, kSignInCheckMs);
    // The list is rebuilt only when the plan changed, which spares the user a refilled list after
    // each poll.
    if (vip_before != vip_after) RebuildServerList();
    if (data->IsVip()) {
      PostToAccountDialog(CAccountDlg::kMsgSignedIn, vip_before, vip_after);
    } else {
      PostToAccountDialog(CAccountDlg::kMsgAccountChanged);
    }
    SetTimer(kTimerPlanRefresh, kPlanRefreshMs);
  } else {
    PostToAccountDialog(CAccountDlg::kMsgStopLoading, CAccountDlg::kStopLoadingParam, CAccountDlg::kStopLoadingParam);
  }
  // An unfinished poll is repeated at most 20 times, 3000 ms apart, which is about a minute of
  // waiting. The next failure finds the count at 20, sets it to 0 and sets no timer, so a later
  // poll has the full number again.
  if (task_done) {
    status_retries_ = 0;
  } else if (status_retries_ >= kMaxStatusRetries) {
    status_retries_ = 0;
  } else {
    ++status_retries_;
    SetTimer(kTimerStatusRetry, kStatusRetryMs);
  }
}

// Handled like a successful sign-out, hence the code 0.
void MainFrame::OnLoginStateInvalid(int32_t) { OnLogout(std::string(), 0); }

void MainFrame::OnVipStatusChanged(int32_t, int32_t new_status, int32_t old_status) {
  const auto is_flag = [](int32_t status) { return status == 0 || status == 1; };
  // Only a change between 0 and 1 refills the list: 0 to 1 does, 1 to 2 does not. The dialog is
  // told in either case.
  if (is_flag(new_status) && is_flag(old_status) && new_status != old_status) RebuildServerList();
  PostToAccountDialog(CAccountDlg::kMsgSignedIn, static_cast<uintptr_t>(new_status), old_status);
}

void MainFrame::OnTimer(unsigned id) {
  const AccountState& state = session_->data()->account();
  switch (id) {
    case kTimerStatusRetry:
      LOG(INFO) << "retry get UserStatus";
      // Stopped at its first tick, as OnStatus sets it again if needed. The sign-in check and plan
      // refresh are not stopped here and keep repeating.
      KillTimer(kTimerStatusRetry);
      // The account may have been signed out during the wait; the retry is then dropped.
      if (!state.social_uid.empty()) login_->StartStatusPoll();
      break;
    case kTimerSignInCheck:
      if (!state.social_uid.empty()) {
        PostThreadTask(kWorkerMain, new HttpLoginStatusQueryTask(login_, state.social_uid, state.email));
      }
      break;
    case kTimerPlanRefresh:
      PostThreadTask(kWorkerMain, new HttpUserInfoQueryTask(login_, user_id_, token_));
      break;
    case kTimerTrayTooltip:
      ShowTrayTooltip();
      break;
    case kTimerHiddenStart:
      KillTimer(kTimerHiddenStart);
      HideOrMinimize("started");
      break;
    default:
      break;
  }
}
