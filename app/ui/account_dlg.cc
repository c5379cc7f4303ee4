/*
 * Runs the account window in one of four modes, each with its own layout. Input arrives through
 * Notify; sign-in and sign-up fields are checked here first, then the delegate is told of the
 * action, and the outcome comes back as a message to HandleCustomMessage. ShowAccountDialog
 * creates the window and OnFinalMessage deletes it. closed_ keeps the delegate from being told of
 * the closing twice, and handed_over_ keeps the parent's input as it is.
 */
#include "app/ui/account_dlg.h"

#include <X11/keysym.h>

#include "app/lang.h"
#include "app/ui/account_checks.h"
#include "app/ui/notice_dlg.h"
#include "app/ui/skin.h"
#include "platform/base/logging.h"
#include "platform/sys/net_adapters.h"
#include "platform/ui/controls.h"
#include "util/text.h"

namespace {

constexpr char kBoundDevicesLayout[] = "account/sign_in_max_bind_tips.xml";
constexpr char kLogoutFailed[] = "account/logout_failure.xml";
constexpr char kLogoutFailedWide[] = "account/logout_failure_widht.xml";

// Texts of the pages' error lines.
constexpr int kTextNoNetwork = 122;
constexpr int kTextNetworkError = 211;
constexpr int kTextAlreadyRegistered = 214;
constexpr int kTextBadEmail = 215;
constexpr int kTextShortPassword = 216;
constexpr int kTextNoAccount = 226;
constexpr int kTextWrongPassword = 227;
constexpr int kTextSignUpFailed = 228;
constexpr int kTextPasswordsDiffer = 229;

// An input's looks, as the palette has them.
constexpr ui::Color kFieldColor{0xFF121823};
constexpr ui::Color kFieldBorder{0xFF2E3A4D};
constexpr ui::Color kErrorFieldColor{0xFF2A1719};
constexpr ui::Color kErrorFieldBorder{0xFFE5484D};

std::string Text(int id) { return util::ToNarrow(GetLangString(id)); }

}  // namespace

CAccountDlg::CAccountDlg(const ui::SkinArchive* skin, Mode mode, Delegate* delegate)
    : SkinWindow(skin, LayoutOf(mode)), mode_(mode), delegate_(delegate) {}

// Sign-in is also the fallback: a value outside the enumeration leaves the switch and gets its
// layout.
const char* CAccountDlg::LayoutOf(Mode mode) {
  switch (mode) {
    case kSignUp:
      return "account/account_register.xml";
    case kVipInfo:
      return "account/account_vip_info.xml";
    case kFreeInfo:
      return "account/account_free_info.xml";
    case kSignIn:
      break;
  }
  return "account/account_signin.xml";
}

void CAccountDlg::InitWindow() {
  const std::string language = CurrentLanguage();
  // The layouts differ by mode, so every lookup may find nothing, and a control that the page
  // lacks is passed over.
  if (ui::Control* free = manager().FindControl("Free"))
    free->SetFixedSize(FreeLabelWidth(language), free->fixed_height());
  if (mode_ == kSignUp) {
    if (ui::Control* caption = manager().FindControl("turnto_sign_up_dsc")) {
      caption->SetFixedSize(SignUpCaptionWidth(language), caption->fixed_height());
    }
  }
  FillInformation();
  LOG(INFO) << "AccountDlg: " << LayoutOf(mode_);
}

void CAccountDlg::FillInformation() {
  // Lets callers ask for a refresh in any mode; on the sign-in and sign-up pages nothing happens.
  if (mode_ != kVipInfo && mode_ != kFreeInfo) return;
  const Account account = delegate_->CurrentAccount();
  if (ui::Control* email = manager().FindControl("emailinfo")) email->SetText(account.email);
  if (ui::Control* plan = manager().FindControl("plan_info")) plan->SetText(account.plan_name + " VIP");
  if (ui::Control* expiry = manager().FindControl("expired_day_info")) {
    expiry->SetText(FormatExpiry(account.expire_at_ms));
  }
  LOG(INFO) << "AccountDlg: information of " << (mode_ == kVipInfo ? "a VIP" : "a free") << " account, plan \""
            << account.plan_name << "\" until " << FormatExpiry(account.expire_at_ms);
}

// A missing field reads as empty text, which the checks then reject as a bad address or a short
// password.
std::string CAccountDlg::FieldText(const char* name) {
  ui::Control* field = manager().FindControl(name);
  return field ? field->text() : std::string();
}

std::string CAccountDlg::email() { return FieldText("account_name"); }

// Sets both colours either way, so a call with false is also the reset after an earlier error.
void CAccountDlg::MarkField(const char* name, bool error) {
  ui::Control* field = manager().FindControl(name);
  if (!field) return;
  field->SetBkColor(error ? kErrorFieldColor : kFieldColor);
  field->SetBorderColor(error ? kErrorFieldBorder : kFieldBorder);
}

// Only turns a line on; the submit methods hide the lines or the tips box again before the next
// check.
void CAccountDlg::ShowError(const char* name, int text_id) {
  ui::Control* line = manager().FindControl(name);
  if (!line) return;
  line->SetTextId(text_id);
  line->SetVisible(true);
  LOG(INFO) << "AccountDlg: " << name << " \"" << Text(text_id) << "\"";
}

void CAccountDlg::ShowLoading(bool show) {
  if (ui::Control* loading = manager().FindControl("account_page_loading")) loading->SetVisible(show);
}

void CAccountDlg::SubmitSignIn() {
  // Marks and tips of an earlier try are cleared before the check, since the successful path
  // returns without touching them again.
  MarkField("account_name", false);
  MarkField("passwd", false);
  if (ui::Control* tips = manager().FindControl("sign_in_err_tips")) tips->SetVisible(false);
  const SignInCheck check = CheckSignIn(email(), FieldText("passwd"));
  if (check.ok()) {
    // Stored before the delegate is called, so that the password is in place while the action is
    // handled.
    password_ = FieldText("passwd");
    delegate_->OnAccountAction(this, kActionSignIn);
    return;
  }
  // There is one line for two possible errors, and the address wins: "a" with the password "abc"
  // shows the address text, yet both fields are marked below.
  ShowError("sign_in_err_info", check.email_bad ? kTextBadEmail : kTextShortPassword);
  if (ui::Control* tips = manager().FindControl("sign_in_err_tips")) tips->SetVisible(true);
  MarkField("account_name", check.email_bad);
  MarkField("passwd", check.password_bad);
}

void CAccountDlg::SubmitSignUp() {
  for (const char* name : {"account_name", "passwd", "passwd2"}) MarkField(name, false);
  for (const char* name : {"account_err", "passwd_err", "passwd2_err"}) {
    if (ui::Control* line = manager().FindControl(name)) line->SetVisible(false);
  }
  const SignUpCheck check = CheckSignUp(email(), FieldText("passwd"), FieldText("passwd2"));
  // The first two cases return on their own; the two password cases break out to the shared
  // marking after the switch.
  switch (check.error) {
    case SignUpCheck::Error::kNone:
      password_ = FieldText("passwd");
      delegate_->OnAccountAction(this, kActionSignUp);
      return;
    case SignUpCheck::Error::kEmail:
      ShowError("account_err", kTextBadEmail);
      MarkField("account_name", true);
      return;
    case SignUpCheck::Error::kPasswordShort:
      ShowError("passwd_err", kTextShortPassword);
      break;
    case SignUpCheck::Error::kPasswordsDiffer:
      ShowError("passwd2_err", kTextPasswordsDiffer);
      break;
  }
  // The flags choose the fields, not the error kind: "abcdefgh" with "abc" shows the
  // short-password text but marks only the second field.
  MarkField("passwd", check.password_bad);
  MarkField("passwd2", check.password2_bad);
}

void CAccountDlg::Notify(const ui::Notify& notify) {
  if (!notify.sender) return;
  const std::string& name = notify.sender->name();
  if (notify.type == "setfocus") {
    // Only an input loses its error look on focus; a button taking the focus leaves the marks as
    // they are.
    if (dynamic_cast<ui::Edit*>(notify.sender)) MarkField(name.c_str(), false);
    return;
  }
  // Submits the page as its button would; on the two information pages it does nothing.
  if (notify.type == "return") {
    if (mode_ == kSignIn) SubmitSignIn();
    if (mode_ == kSignUp) SubmitSignUp();
    return;
  }
  if (notify.type != "click") return;
  // name refers into the sender, and a branch may close the window, so a single branch runs and
  // nothing is read after it.
  if (name == "closebtn" || name == "dlg_return") {
    CloseDialog();
  } else if (name == "bt_push_signin") {
    SubmitSignIn();
  } else if (name == "bt_signup") {
    SubmitSignUp();
  } else if (name == "bt_to_signup") {
    delegate_->OnAccountAction(this, kActionToSignUp);
  } else if (name == "bt_signout") {
    delegate_->OnAccountAction(this, kActionSignOut);
  } else if (name == "minibtn") {
    delegate_->OnAccountAction(this, kActionMinimize);
  } else if (name == "bt_find_passwd") {
    delegate_->OnAccountAction(this, kActionFindPassword);
  } else if (name == "bt_upgrade" || name == "bt_upgrade1" || name == "bt_upgrade2") {
    delegate_->OnAccountAction(this, kActionUpgrade);
  }
}

void CAccountDlg::OnSignInDone(uintptr_t code) {
  if (code == 0) {
    delegate_->OnAccountAction(this, kActionSignedIn);
    return;
  }
  // Too many bound devices gets a notice window instead of an error line. The account's limit is
  // filled in only when that window could be opened.
  if (code == kCodeBoundDevices) {
    if (CBaseModalDlg* notice = ShowModalDlg(kBoundDevicesLayout, this, kBoundDevicesDialogId, this)) {
      notice->SetMaxBindLimit(delegate_->CurrentAccount().max_bind_count);
    }
    return;
  }
  // The sign-in that follows a sign-up reports on the sign-up page.
  const char* line = mode_ == kSignUp ? "passwd2_err" : "sign_in_err_info";
  // One code covers two situations, told apart by the local network state: with no live network
  // the user reads that, otherwise a network error.
  if (code == kCodeNetwork) {
    ShowError(line, sys::IsNetworkAlive() ? kTextNetworkError : kTextNoNetwork);
  } else if (code == kCodeNoAccount) {
    ShowError(line, kTextNoAccount);
    MarkField("account_name", true);
  } else {
    // Every code not handled above ends here, and both fields are marked because the text does not
    // single one out.
    ShowError(line, kTextWrongPassword);
    MarkField("account_name", true);
    MarkField("passwd", true);
  }
  if (ui::Control* tips = manager().FindControl("sign_in_err_tips")) tips->SetVisible(true);
}

void CAccountDlg::OnSignUpDone(uintptr_t code) {
  if (code == 0) return;  // the sign-in that follows reports next
  if (code == kCodeAlreadyRegistered) {
    ShowError("account_err", kTextAlreadyRegistered);
    MarkField("account_name", true);
  } else {
    ShowError("passwd2_err", code == kCodeSignUpRefused ? kTextPasswordsDiffer : kTextSignUpFailed);
  }
}

// Returns true for each message it knows, even when its parameters lead to no action, and false
// for the rest.
bool CAccountDlg::HandleCustomMessage(unsigned message, uintptr_t wparam, intptr_t lparam) {
  LOG(INFO) << "AccountDlg: message " << message << " (" << wparam << ", " << lparam << ")";
  switch (message) {
    case kMsgSignInDone:
      ShowLoading(false);
      OnSignInDone(wparam);
      return true;
    case kMsgSignOutDone:
      ShowLoading(false);
      // Only a zero code counts as signed out; after any other the dialog stays open and a notice
      // appears over it.
      if (wparam == 0) {
        delegate_->OnAccountAction(this, kActionSignedOut);
      } else {
        ShowNotice(CurrentLanguage() == "en" ? kLogoutFailed : kLogoutFailedWide, this);
      }
      return true;
    case kMsgSignUpDone:
      // After a successful sign-up the loading sign stays on, because the sign-in that follows is
      // still under way; its own message turns it off.
      if (wparam != 0) ShowLoading(false);
      OnSignUpDone(wparam);
      return true;
    case kMsgAccountChanged:
      // A sign-in or sign-up page whose account is now signed in moves on
      // to the account's page, as a VIP sign-in does.
      if (mode_ == kSignIn || mode_ == kSignUp) {
        ShowLoading(false);
        delegate_->OnAccountAction(this, kActionSignedIn);
      } else {
        FillInformation();
      }
      return true;
    case kMsgSignedIn:
      ShowLoading(false);
      delegate_->OnAccountAction(this, kActionSignedIn);
      return true;
    case kMsgStopLoading:
      // Both parameters must carry the agreed value; with any other pair the loading sign stays,
      // though the message still counts as handled.
      if (wparam == kStopLoadingParam && static_cast<uintptr_t>(lparam) == kStopLoadingParam) ShowLoading(false);
      return true;
    default:
      return false;
  }
}

bool CAccountDlg::OnKeyDown(unsigned long keysym) {
  if (keysym != XK_Escape) return false;
  CloseDialog();
  return true;
}

// The OK of the bound-devices notice leads to the feedback action.
void CAccountDlg::OnModalOk(CBaseModalDlg*) { delegate_->OnAccountAction(this, kActionFeedback); }

void CAccountDlg::CloseDialog() {
  if (!closed_) {
    // Set before the delegate is called, so that a nested close or the final message does not
    // report the closing a second time.
    closed_ = true;
    delegate_->OnAccountDialogClosed(this);
  }
  Close();
}

// Closes without a word to the delegate and without giving input back to the parent; with both
// flags set, OnFinalMessage skips both steps. The caller takes over the parent's input state.
void CAccountDlg::HandOver() {
  closed_ = handed_over_ = true;
  Close();
}

void CAccountDlg::OnFinalMessage() {
  // Reached with closed_ still false when the window went away by a path other than CloseDialog or
  // HandOver; the delegate is told here instead.
  if (!closed_) {
    closed_ = true;
    delegate_->OnAccountDialogClosed(this);
  }
  ui::WindowBase* parent = owner();
  // Undoes the disabling done in ShowAccountDialog. A hidden parent gets its input back but is not
  // brought up.
  if (parent && !handed_over_) {
    parent->EnableInput(true);
    if (parent->visible()) parent->Show();
  }
  // Must stay last, as no member may be used after it. It also means that the dialog has to be
  // created with new.
  delete this;
}

// The returned pointer is not the caller's to delete, and it must not be used once the window has
// closed.
CAccountDlg* ShowAccountDialog(CAccountDlg::Mode mode, CAccountDlg::Delegate* delegate, ui::WindowBase* parent) {
  auto* dialog = new CAccountDlg(ResourceSkin(), mode, delegate);
  if (!dialog->Create(parent, "CorvexVPN")) {
    // A failed creation is cleaned up here, and the parent has not been disabled yet, so it stays
    // usable.
    delete dialog;
    return nullptr;
  }
  dialog->CenterWindow();
  dialog->Show();
  // Blocks the parent while the dialog is open, which makes it modal without a nested event loop;
  // OnFinalMessage lifts this.
  if (parent) parent->EnableInput(false);
  return dialog;
}
