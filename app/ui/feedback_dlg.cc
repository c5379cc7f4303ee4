/*
 * Shows a single feedback window and passes its close code to a callback. ShowFeedbackDlg creates
 * and places the window and disables the owner, then returns at once. Finish stores the code and
 * closes, and OnFinalMessage frees the single slot, enables the owner, runs the callback and
 * deletes the object.
 */
#include "app/ui/feedback_dlg.h"

#include <X11/keysym.h>

#include <utility>

#include "app/deploy_settings.h"
#include "app/ui/notice_dlg.h"
#include "app/ui/skin.h"
#include "platform/base/logging.h"

namespace {
CFeedbackDlg* g_open_dialog = nullptr;
}

CFeedbackDlg::CFeedbackDlg(const ui::SkinArchive* skin, std::string layout, std::function<void(int)> done)
    : SkinWindow(skin, std::move(layout)), done_(std::move(done)) {}

void CFeedbackDlg::InitWindow() {
  if (ui::Control* address = manager().FindControl("support_email")) {
    address->SetText(GetDeploySettings().support_email);
  }
}

void CFeedbackDlg::Finish(int code) {
  // Stored before Close because OnFinalMessage hands this value to the callback.
  code_ = code;
  Close();
}

void CFeedbackDlg::Notify(const ui::Notify& notify) {
  if (notify.type != "click" || !notify.sender) return;
  const std::string& name = notify.sender->name();
  if (name == "copy_btn") {
    Finish(kCodeOk);
  } else if (name == "dlg_close" || name == "dlg_cancel") {
    Finish(kCodeClose);
  }
}

bool CFeedbackDlg::OnKeyDown(unsigned long keysym) {
  if (keysym != XK_Escape) return false;
  Finish(kCodeClose);
  return true;
}

void CFeedbackDlg::OnFinalMessage() {
  // Cleared before the callback runs, so the callback can open a new feedback dialog.
  if (g_open_dialog == this) g_open_dialog = nullptr;
  if (ui::WindowBase* owner_window = owner()) {
    owner_window->EnableInput(true);
    // A hidden owner gets its input back but is not brought onto the screen.
    if (owner_window->visible()) owner_window->Show();
  }
  // Told once the owner is back in front: what it shows next (the
  // address-copied notice) keeps the focus.
  if (auto done = std::exchange(done_, nullptr)) done(code_);
  delete this;
}

void ShowFeedbackDlg(const std::string& layout, ui::WindowBase* owner, std::function<void(int)> done) {
  // The open dialog keeps its own layout and callback; the new |done| is dropped without being
  // called.
  if (g_open_dialog) {
    g_open_dialog->Show();
    return;
  }
  auto* dialog = new CFeedbackDlg(ResourceSkin(), layout, std::move(done));
  if (!dialog->Create(owner, "CorvexVPN")) {
    delete dialog;
    return;
  }
  g_open_dialog = dialog;
  const ui::Rect at = dialog->screen_rect();
  if (owner) {
    dialog->MoveTo(CenterOverOwnerRight(*owner, {at.width(), at.height()}));
  } else {
    dialog->CenterWindow();
  }
  dialog->Show();
  if (owner) owner->EnableInput(false);
  LOG(INFO) << "Feedback dialog: " << layout;
}
