/*
 * Answers where the controls of one skin layout lie. The constructor reads the archive, builds the
 * control tree, attaches it and lays it out with one Resize; the queries then only read positions
 * from that tree. Center takes its box from Box, while Row works from the list's box and fixed row
 * sizes.
 */
#include "tools/skin_points.h"

#include "platform/ui/control.h"
#include "platform/ui/layout_builder.h"
#include "util/text.h"

namespace {

constexpr int kRowHeight = 50;
constexpr int kRowGap = 2;

ui::Point Middle(const ui::Rect& box) { return {(box.left + box.right) / 2, (box.top + box.bottom) / 2}; }

}  // namespace

// The initializers run in member declaration order: archive_ is built from bytes_ and manager_
// from archive_, so that order must stay.
SkinPoints::SkinPoints(const std::string& zip, const std::string& layout)
    : bytes_(util::ReadFileText(zip)), archive_(bytes_), manager_(&archive_, "skin/") {
  if (const auto xml = manager_.ReadFile(layout)) manager_.AttachRoot(ui::BuildLayout(*xml, layout, &manager_));
  manager_.Resize(manager_.geometry().size);
}

bool SkinPoints::Center(const std::string& name, const std::string& tab, int page, ui::Point* at) const {
  ui::Rect box;
  if (!Box(name, tab, page, &box)) return false;
  *at = Middle(box);
  return true;
}

bool SkinPoints::Box(const std::string& name, const std::string& tab, int page, ui::Rect* box) const {
  ui::Control* scope = manager_.root();
  if (scope && !tab.empty()) {
    ui::Control* tabs = manager_.FindControl(tab);
    if (!tabs || page < 0 || page >= static_cast<int>(tabs->children().size())) return false;
    scope = tabs->children()[static_cast<size_t>(page)].get();
  }
  ui::Control* control = scope ? scope->FindControl(name) : nullptr;
  if (!control) return false;
  *box = control->pos();
  return true;
}

bool SkinPoints::Row(int index, ui::Point* at) const {
  const ui::Control* list = manager_.FindControl("proxy_list");
  if (!list || index < 0) return false;
  // In a list whose top is 100, row 2 has its middle at 100 + 2 * 52 + 25 = 229.
  const ui::Rect box = list->pos();
  *at = {(box.left + box.right) / 2, box.top + index * (kRowHeight + kRowGap) + kRowHeight / 2};
  return true;
}
