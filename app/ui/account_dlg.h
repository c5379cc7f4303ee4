#pragma once

#include <cstdint>
#include <string>

#include "app/ui/base_modal_dlg.h"
#include "app/ui/skin.h"

// The account dialog: sign in, sign up, and the account's plan. It only
// collects and checks input and shows results: every action goes to its
// delegate (the main window), whose account tasks report back by message.
class CAccountDlg : public SkinWindow, public CBaseModalDlg::Delegate {
 public:
  enum Mode { kSignIn = 0, kSignUp = 1, kVipInfo = 2, kFreeInfo = 3 };

  // What the dialog asks of its delegate.
  enum Action {
    kActionToSignUp = 0,
    kActionSignedOut = 1,
    kActionSignIn = 2,
    kActionSignOut = 3,
    kActionSignUp = 4,
    kActionSignedIn = 5,
    kActionMinimize = 6,
    kActionFindPassword = 9,
    kActionUpgrade = 10,
    kActionFeedback = 11,
  };

  // Results the main window posts (wparam: the result code, 0 = success).
  static constexpr unsigned kMsgSignInDone = 1224;
  static constexpr unsigned kMsgSignOutDone = 1225;
  static constexpr unsigned kMsgSignUpDone = 1226;
  static constexpr unsigned kMsgAccountChanged = 1227;
  static constexpr unsigned kMsgSignedIn = 1228;
  static constexpr unsigned kMsgStopLoading = 1229;
  static constexpr uintptr_t kStopLoadingParam = 255;

  // Result codes of the account service.
  static constexpr uintptr_t kCodeNetwork = 255;
  static constexpr uintptr_t kCodeAlreadyRegistered = 10000;
  static constexpr uintptr_t kCodeNoAccount = 10001;
  static constexpr uintptr_t kCodeSignUpRefused = 10203;
  static constexpr uintptr_t kCodeBoundDevices = 10204;

  static constexpr char kClassName[] = "AccountDlg";
  static constexpr int kBoundDevicesDialogId = 22;

  // The account as the information pages show it.
  struct Account {
    std::string email;
    std::string plan_name;
    int64_t expire_at_ms = 0;
    int max_bind_count = 0;
  };

  class Delegate {
   public:
    // The dialog is closing: the main window's shade goes.
    virtual void OnAccountDialogClosed(CAccountDlg* dialog) = 0;
    virtual void OnAccountAction(CAccountDlg* dialog, int action) = 0;
    virtual Account CurrentAccount() = 0;

   protected:
    ~Delegate() = default;
  };

  CAccountDlg(const ui::SkinArchive* skin, Mode mode, Delegate* delegate);

  static const char* LayoutOf(Mode mode);
  Mode mode() const { return mode_; }
  // What the user typed (the sign-in and sign-up actions send it).
  std::string email();
  const std::string& password() const { return password_; }
  void ShowLoading(bool show);
  // Closes it for the next page's dialog, which takes over the disabled
  // parent and its shade.
  void HandOver();
  // The information page again from the delegate's account.
  void FillInformation();

  std::string GetWindowClassName() const override { return kClassName; }
  void InitWindow() override;
  void OnFinalMessage() override;
  void Notify(const ui::Notify& notify) override;
  bool HandleCustomMessage(unsigned message, uintptr_t wparam, intptr_t lparam) override;
  bool OnKeyDown(unsigned long keysym) override;
  void OnCloseRequest() override { CloseDialog(); }

  // CBaseModalDlg::Delegate: the bound-device notice.
  void OnModalOk(CBaseModalDlg* dialog) override;
  void OnModalCancel(CBaseModalDlg*) override {}

 private:
  void SubmitSignIn();
  void SubmitSignUp();
  void OnSignInDone(uintptr_t code);
  void OnSignUpDone(uintptr_t code);
  void ShowError(const char* name, int text_id);
  void MarkField(const char* name, bool error);
  std::string FieldText(const char* name);
  void CloseDialog();

  Mode mode_;
  Delegate* delegate_;
  std::string password_;
  bool closed_ = false;
  bool handed_over_ = false;
};

// Opens the dialog in |mode| centred over |parent|, which takes no input
// until it closes.
CAccountDlg* ShowAccountDialog(CAccountDlg::Mode mode, CAccountDlg::Delegate* delegate, ui::WindowBase* parent);
