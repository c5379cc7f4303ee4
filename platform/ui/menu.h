#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/window.h"

namespace ui {

class CMenuElementUI;

// A menu's list ("Menu" in a layout): its items one under the other.
class CMenuUI : public Layout {
 public:
  CMenuUI() : Layout(true) {}
  std::string_view ClassName() const override { return "Menu"; }
  int ItemCount() const;
  CMenuElementUI* GetItemAt(int index) const;
  int IndexOf(const Control* item) const;
};

// One item ("MenuElement"): a row of controls; MenuElement children of its
// own are its sub-menu, shown when it is highlighted. Sends "itemselect" (to
// its menu's observer) when the pointer highlights it and "itemclick" to its
// delegate when clicked.
class CMenuElementUI : public Layout {
 public:
  CMenuElementUI() : Layout(false) {}
  std::string_view ClassName() const override { return "MenuElement"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  void Attach(PaintManager* manager) override;
  void DoEvent(const Event& event) override;
  // A row takes the pointer as a whole: its labels and marks are looks.
  Control* FindAt(Point pt) override;
  // The delegate that gets this item's "itemclick".
  void AttachDelegate(std::function<void(const Notify&)> delegate) { delegate_ = std::move(delegate); }
  const std::function<void(const Notify&)>& delegate() const { return delegate_; }
  bool HasSubMenu() const { return !submenu_.empty(); }
  std::vector<std::unique_ptr<Control>>& submenu() { return submenu_; }
  bool highlighted() const { return highlighted_; }
  void SetHighlighted(bool on);
  // The sub-menu's width in layout units ("submenuwidth"; 0: the menu's).
  int submenu_width() const { return submenu_width_; }

 protected:
  void PaintContent(Canvas& canvas) override;

 private:
  std::vector<std::unique_ptr<Control>> submenu_;
  std::function<void(const Notify&)> delegate_;
  Color highlight_color_{0x20000000};
  int submenu_width_ = 0;
  bool highlighted_ = false;
};

// A menu window: a layout of the skin archive (its root a Menu) shown at a
// screen point, holding the pointer and keyboard while open. An item the
// pointer highlights with a sub-menu opens it beside itself; a click on an
// item or outside every open menu closes them all. The keyboard: Up, Down,
// Home and End highlight, Right (or Return) enters a sub-menu, Left leaves
// it, Return or Space chooses, Escape closes the innermost menu. Made with
// new: it deletes itself once closed.
class CMenuWnd : public WindowBase {
 public:
  CMenuWnd(const SkinArchive* archive, std::string folder);
  ~CMenuWnd() override;

  // The process's item-select observer, attached to every menu made while
  // it is set (null clears it).
  static void SetItemSelectObserver(std::function<void(const ui::Notify&)> observer);
  // Opens |layout| with its top-left corner at |at| (device pixels), |size|
  // in layout units (a 0 side: the layout's); kept inside the work area.
  bool Init(const std::string& layout, Point at, Size size = Size());
  CMenuElementUI* FindItem(const std::string& name);
  static void CloseAll();
  static bool AnyOpen();
  CMenuUI* menu() const;

  std::string GetWindowClassName() const override { return "MenuWnd"; }
  std::string GetSkinFolder() const override { return folder_; }
  std::string GetSkinFile() const override { return layout_; }
  void Notify(const ui::Notify& notify) override;
  bool OnKeyDown(unsigned long keysym) override;
  void OnButtonOutside() override;
  void OnFinalMessage() override { delete this; }

 private:
  // |item| highlighted; its sub-menu opened when |open_submenu|.
  void Highlight(CMenuElementUI* item, bool open_submenu);
  // Highlights the first item that takes input after |index| going |step|
  // (1 or -1), wrapping around (-1 with 1: the first one; the item count
  // with -1: the last one).
  void HighlightFrom(int index, int step);
  // The highlighted item's sub-menu opened, with its first item highlighted.
  void EnterSubMenu();
  // The sub-menu the keys act on: the innermost one the user went into.
  CMenuWnd* KeyboardMenu();
  // The sub-menu of |item| beside it (its items moved there while open).
  void OpenSubMenu(CMenuElementUI* item);
  void CloseSubMenu();
  void PlaceInWorkArea(Point at);

  const SkinArchive* archive_;
  std::string folder_;
  std::string layout_;
  CMenuWnd* parent_menu_ = nullptr;
  CMenuWnd* sub_menu_ = nullptr;
  CMenuElementUI* sub_item_ = nullptr;  // whose items the sub-menu shows
  std::function<void(const ui::Notify&)> observer_;
  int highlighted_ = -1;
};

}  // namespace ui
