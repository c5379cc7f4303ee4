/*
 * Opens modal windows keyed by id and tells a delegate how each was answered. ShowModalDlg creates
 * the window, records it in a process-wide map, disables the owner and returns while the dialog is
 * still open. A click or Escape calls the delegate and then Close; OnFinalMessage undoes the
 * opening by dropping the map entry, enabling the owner and deleting the object.
 */
#include "app/ui/base_modal_dlg.h"

#include <X11/keysym.h>

#include <map>

#include "app/lang.h"
#include "app/ui/skin.h"
#include "util/text.h"

namespace {

std::map<int, CBaseModalDlg*>& OpenDialogs() {
  static std::map<int, CBaseModalDlg*> dialogs;
  return dialogs;
}

// "\n" of a language text as the line break a label shows.
std::string WithLineBreaks(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text, or stands before another letter, is copied as it is. The
    // four characters a, \, n, b come out as three.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

CBaseModalDlg::CBaseModalDlg(const ui::SkinArchive* skin, std::string layout, int id, Delegate* delegate)
    : SkinWindow(skin, std::move(layout)), id_(id), delegate_(delegate) {}

// A limit of 0 fills in the text but hides the label until a positive limit is set.
void CBaseModalDlg::InitWindow() { SetMaxBindLimit(0); }

void CBaseModalDlg::SetMaxBindLimit(int limit) {
  ui::Control* label = manager().FindControl("max_bind_label");
  if (!label) return;
  // The text's one "%d" is the limit; nothing else in it is a format. The
  // notice's other lines say enough while the limit is not known.
  std::string text = WithLineBreaks(util::ToNarrow(GetLangString(kMaxBindTextId)));
  if (const size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(limit));
  label->SetText(text);
  label->SetVisible(limit > 0);
}

void CBaseModalDlg::Notify(const ui::Notify& notify) {
  if (notify.type != "click" || !notify.sender) return;
  const std::string& name = notify.sender->name();
  if (name == "copy_btn") {
    // The delegate is called before Close, while the dialog can still be used.
    if (delegate_) delegate_->OnModalOk(this);
    Close();
  } else if (name == "dlg_close" || name == "dlg_cancel") {
    if (delegate_) delegate_->OnModalCancel(this);
    Close();
  }
}

bool CBaseModalDlg::OnKeyDown(unsigned long keysym) {
  if (keysym != XK_Escape) return false;
  if (delegate_) delegate_->OnModalCancel(this);
  Close();
  return true;
}

void CBaseModalDlg::OnFinalMessage() {
  auto& dialogs = OpenDialogs();
  auto it = dialogs.find(id_);
  // The pointer is compared too, so a dialog that was never recorded cannot drop another one's
  // entry under the same id.
  if (it != dialogs.end() && it->second == this) dialogs.erase(it);
  // The owner takes input again, and the keyboard.
  if (ui::WindowBase* owner_window = owner()) {
    owner_window->EnableInput(true);
    owner_window->Show();
  }
  delete this;
}

CBaseModalDlg* ShowModalDlg(const std::string& layout, CBaseModalDlg::Delegate* delegate, int id,
                            ui::WindowBase* owner) {
  if (OpenDialogs().count(id)) return nullptr;
  auto* dialog = new CBaseModalDlg(ResourceSkin(), layout, id, delegate);
  if (!dialog->Create(owner, "CorvexVPN")) {
    delete dialog;
    return nullptr;
  }
  OpenDialogs()[id] = dialog;
  dialog->CenterWindow();
  dialog->Show();
  // Disabled last: both early returns leave the owner's input as it was.
  if (owner) owner->EnableInput(false);
  return dialog;
}
