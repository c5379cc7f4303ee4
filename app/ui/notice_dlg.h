#pragma once

#include <map>
#include <string>

#include "app/ui/skin.h"

// A notice: a small topmost window near the notification area that goes
// away by itself after five seconds (connected, connection failed, no
// network, list locked, sign-out failed; the address-copied notice sits
// over the main window instead). One per layout; a new one closes the
// others.
class ConnectFailedDlg : public SkinWindow {
 public:
  static constexpr unsigned kTimerClose = 101;
  static constexpr unsigned kShowMs = 5000;

  ConnectFailedDlg(const ui::SkinArchive* skin, std::string layout);

  std::string GetWindowClassName() const override { return "CrovexCastDlg"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  void Notify(const ui::Notify& notify) override;
  void OnTimer(unsigned id) override;
  bool OnButtonPress(ui::Point pt) override;
  void OnFocusOut() override;

 private:
};

// Shows the notice |layout| for |owner| (the main window): an open one of
// the same layout comes to the front, every other open notice closes.
// |texts|: the texts of named controls that carry a value (control name,
// text).
void ShowNotice(const std::string& layout, ui::WindowBase* owner, const std::map<std::string, std::string>& texts = {});
// The notice that tells the support address is on the clipboard.
inline constexpr char kEmailCopiedNotice[] = "email_copyed.xml";
// Where the address-copied notice and the feedback dialog sit: centred over
// the owner's right part (its left |kOwnerLeftSkip| layout units left out).
inline constexpr int kOwnerLeftSkip = 250;
ui::Point CenterOverOwnerRight(ui::WindowBase& owner, ui::Size size);
void CloseAllNotices();
