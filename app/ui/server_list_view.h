#pragma once

#include <optional>
#include <string>

#include "app/cdatamgr.h"
#include "platform/ui/control.h"
#include "platform/ui/paint_manager.h"

namespace ui {
class Option;
}  // namespace ui

// The list of locations of the main window: one row per location (a free
// or a VIP row layout), the selected one highlighted, a click on a row a
// choice. Only the rows: what a choice does is the main window's.
class ServerListView {
 public:
  static constexpr int kOptimalNameId = 136;
  static constexpr int kTitleFont = 6;
  static constexpr int kSelectedTitleFont = 4;

  // A click on a row: its position and its location (group key).
  struct RowClick {
    int tag = 0;
    std::string group;
  };

  // |list|: the scrolling layout the rows go into.
  ServerListView(ui::PaintManager* manager, ui::Control* list) : manager_(manager), list_(list) {}

  void Clear();
  // Adds the row of |entry|; the flag image it shows (empty: the layout's
  // default).
  std::string AddServerItem(const ServerEntry& entry, bool selected);
  void SetItemHighlight(ui::Option* row, bool on);
  // A row's notification: a click to act on, or nothing (a highlight
  // change is done here).
  std::optional<RowClick> OnNotify(const ui::Notify& notify);
  // A press at |pt| on a locked (disabled) list with rows: the list-locked
  // notice is due.
  bool PressNeedsLockedNotice(ui::Point pt) const;

  int row_count() const { return static_cast<int>(list_->children().size()); }
  ui::Option* highlighted() const { return highlighted_; }
  // The flag image of a country code at the current scale.
  static std::string FlagImage(const std::string& country, double scale);

 private:
  bool IsFirstRow(const ui::Option* row) const;

  ui::PaintManager* manager_;
  ui::Control* list_;
  ui::Option* highlighted_ = nullptr;
};
