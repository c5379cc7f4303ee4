/*
 * Notices live in a static map keyed by layout: ShowNotice enters a window after it has been
 * created, and OnFinalMessage takes out the window's own entry and deletes the object. Timer,
 * named buttons, presses and lost focus all lead to Close(), so callers hold no pointer to a
 * notice. The map has no lock; these functions belong on one thread.
 */
#include "app/ui/notice_dlg.h"

#include <map>
#include <vector>

#include "app/ui/skin.h"
#include "platform/base/logging.h"
#include "platform/compat/window_class.h"
#include "platform/ui/controls.h"
#include "platform/ui/x11_display.h"

namespace {

std::map<std::string, ConnectFailedDlg*>& OpenNotices() {
  static std::map<std::string, ConnectFailedDlg*> notices;
  return notices;
}

// Notices whose click brings the main window forward (in every language).
bool OpensMainWindow(const std::string& layout) {
  // rfind with position 0 can match only at the start, so this is a prefix test and whatever
  // follows in the layout's name is ignored.
  return layout.rfind("connect_failed_dlg", 0) == 0 || layout.rfind("connect_succeds", 0) == 0;
}

}  // namespace

ConnectFailedDlg::ConnectFailedDlg(const ui::SkinArchive* skin, std::string layout)
    : SkinWindow(skin, std::move(layout)) {}

void ConnectFailedDlg::InitWindow() { SetTimer(kTimerClose, kShowMs); }

void ConnectFailedDlg::OnFinalMessage() {
  LOG(INFO) << "Notice: " << layout() << " closed";
  auto& notices = OpenNotices();
  auto it = notices.find(layout());
  // The slot may already be empty or belong to a newer notice of the same layout, so an entry is
  // erased only when it points to this object.
  if (it != notices.end() && it->second == this) notices.erase(it);
  delete this;
}

void ConnectFailedDlg::Notify(const ui::Notify& notify) {
  if (notify.type != "click" || !notify.sender) return;
  const std::string& name = notify.sender->name();
  if (name == "dlg_close" || name == "dlg_cancel" || name == "dlg_ok") Close();
}

void ConnectFailedDlg::OnTimer(unsigned id) {
  if (id == kTimerClose) Close();
}

bool ConnectFailedDlg::OnButtonPress(ui::Point pt) {
  if (layout() == kEmailCopiedNotice) {
    Close();
    return true;
  }
  if (!OpensMainWindow(layout())) return false;
  // The close button stays a close button.
  ui::Control* under = manager().root() ? manager().root()->FindAt(pt) : nullptr;
  // A press on a button is left unhandled, so its click can close the notice through Notify
  // without restoring the owner.
  if (dynamic_cast<ui::Button*>(under)) return false;
  if (owner()) owner()->PostMessage(sys::kRestoreMessage);
  Close();
  return true;
}

void ConnectFailedDlg::OnFocusOut() {
  if (layout() == kEmailCopiedNotice) Close();
}

ui::Point CenterOverOwnerRight(ui::WindowBase& owner, ui::Size size) {
  ui::Rect area = owner.screen_rect();
  // At scale 2 this skips 500 device pixels: an owner at left 0 and 1800 wide leaves 1300, and a
  // 300 wide window lands at 500 + 500 = 1000.
  area.left += static_cast<int>(kOwnerLeftSkip * owner.manager().scale());
  return {area.left + (area.width() - size.cx) / 2, area.top + (area.height() - size.cy) / 2};
}

void ShowNotice(const std::string& layout, ui::WindowBase* owner, const std::map<std::string, std::string>& texts) {
  auto& notices = OpenNotices();
  bool found = false;
  // Collected first and closed after the loop, because erasing entries while iterating would
  // invalidate the iterator.
  std::vector<ConnectFailedDlg*> others;
  for (const auto& [name, notice] : notices) {
    if (name == layout) {
      notice->Show();
      found = true;
    } else {
      others.push_back(notice);
    }
  }
  for (ConnectFailedDlg* notice : others) {
    // The entry goes before Close(), since layout() must be read while the notice surely still
    // exists.
    notices.erase(notice->layout());
    notice->Close();
  }
  if (found) return;

  auto* notice = new ConnectFailedDlg(ResourceSkin(), layout);
  ui::WindowStyle style;
  style.topmost = true;
  style.popup = true;
  if (!notice->Create(owner, "CorvexVPN", style)) {
    delete notice;
    return;
  }
  for (const auto& [name, text] : texts) {
    if (ui::Control* control = notice->manager().FindControl(name)) control->SetText(text);
  }
  const ui::Rect at = notice->screen_rect();
  if (layout == kEmailCopiedNotice && owner) {
    notice->MoveTo(CenterOverOwnerRight(*owner, {at.width(), at.height()}));
  } else {
    // The bottom-right corner of the work area.
    const ui::Rect work = ui::DisplayConnection::Get()->WorkArea();
    notice->MoveTo({work.right - at.width(), work.bottom - at.height()});
  }
  notice->Show();
  notices[layout] = notice;
  LOG(INFO) << "Notice: " << layout;
}

void CloseAllNotices() {
  // Close() can lead to OnFinalMessage, which erases from the shared map; looping over a moved-out
  // copy keeps the iteration intact. The clear() is needed because a moved-from map has no
  // specified content.
  auto notices = std::move(OpenNotices());
  OpenNotices().clear();
  for (const auto& [name, notice] : notices) notice->Close();
}
