/*
 * Builds the location rows from two layouts and turns their notifications into highlight changes
 * or clicks. AddServerItem stores a position and a group key on each row's option, and OnNotify
 * hands both back in a RowClick. The highlighted option is remembered as a raw pointer into the
 * list's rows, so it must be dropped whenever the rows are.
 */
#include "app/ui/server_list_view.h"

#include "platform/base/logging.h"
#include "platform/ui/controls.h"
#include "platform/ui/layout_builder.h"
#include "platform/ui/paint_manager.h"

namespace {

constexpr char kFreeRow[] = "proxy_item.xml";
constexpr char kVipRow[] = "vip_proxy_item.xml";
constexpr char kRowButton[] = "proxy_item_btn";

}  // namespace

void ServerListView::Clear() {
  // Reset before the rows are taken out, or the next selection change would restyle a destroyed
  // option.
  highlighted_ = nullptr;
  while (!list_->children().empty()) list_->TakeChild(list_->children().size() - 1);
  list_->SetPos(list_->pos());
  list_->Invalidate();
}

std::string ServerListView::FlagImage(const std::string& country, double scale) {
  return "guoqi/" + country + (scale > 1 ? "@2x.png" : ".png");
}

std::string ServerListView::AddServerItem(const ServerEntry& entry, bool selected) {
  const char* file = entry.vip ? kVipRow : kFreeRow;
  const auto xml = manager_->ReadFile(file);
  std::unique_ptr<ui::Control> row = xml ? ui::BuildLayout(*xml, file, manager_) : nullptr;
  auto* option = row ? dynamic_cast<ui::Option*>(row->FindControl(kRowButton)) : nullptr;
  // Covers an unreadable file, a failed build and a missing button alike; the list has not been
  // touched yet.
  if (!option) {
    LOG(ERROR) << "list row layout " << file << " has no " << kRowButton;
    return std::string();
  }
  if (ui::Control* title = row->FindControl("title")) title->SetTextId(entry.name_id);
  if (ui::Control* free = row->FindControl("free")) free->SetVisible(entry.name_id != kOptimalNameId);
  // Optimal Location is no place of its own: no delay of its own either.
  if (ui::Control* delay = row->FindControl("delay")) {
    delay->SetVisible(entry.name_id != kOptimalNameId);
    delay->SetText(DelayText(entry.delay));
  }
  // Looked up before the move below, after which |row| is null.
  ui::Control* icon = row->FindControl("icon");
  list_->Add(std::move(row));
  manager_->ApplyTexts(list_->children().back().get());
  // Set after the row was added, so the count includes it and the first row after Clear() gets tag
  // 1.
  option->SetTag(row_count());
  option->SetUserData(entry.group);
  // Selected after tag, group and list membership are in place, so a handler of the change finds a
  // complete row.
  if (selected) option->Selected(true);
  list_->SetPos(list_->pos());
  const std::string image = entry.icon.empty() ? FlagImage(entry.country, manager_->scale()) : entry.icon;
  // An empty result means the layout's own icon stays.
  if (!icon || !manager_->HoldsFile(image)) return std::string();
  icon->SetBkImage(image);
  return image;
}

bool ServerListView::IsFirstRow(const ui::Option* row) const {
  return !list_->children().empty() && list_->children().front()->FindControl(kRowButton) == row;
}

void ServerListView::SetItemHighlight(ui::Option* option, bool on) {
  // The row's looks lie beside its option, in the row.
  ui::Control* row = option->parent() ? option->parent() : option;
  if (ui::Control* title = row->FindControl("title")) title->SetFont(on ? kSelectedTitleFont : kTitleFont);
  // "free" shows only on rows that are neither first nor highlighted.
  if (ui::Control* free = row->FindControl("free")) free->SetVisible(!IsFirstRow(option) && !on);
}

std::optional<ServerListView::RowClick> ServerListView::OnNotify(const ui::Notify& notify) {
  auto* option = dynamic_cast<ui::Option*>(notify.sender);
  if (!option || option->name() != kRowButton) return std::nullopt;
  if (notify.type == "selectchanged") {
    // The deselected row's own notification is ignored; its looks are reset through highlighted_
    // when another row becomes selected.
    if (!option->selected()) return std::nullopt;
    if (highlighted_ && highlighted_ != option) SetItemHighlight(highlighted_, false);
    highlighted_ = option;
    SetItemHighlight(option, true);
    return std::nullopt;
  }
  if (notify.type != "click") return std::nullopt;
  return RowClick{static_cast<int>(option->tag()), option->userdata()};
}

bool ServerListView::PressNeedsLockedNotice(ui::Point pt) const {
  if (list_->enabled() || !list_->visible()) return false;
  for (const auto& row : list_->children()) {
    // Both tests are needed: a row scrolled partly out of view has a position reaching beyond the
    // list's area.
    if (row->visible() && row->pos().Contains(pt) && list_->pos().Contains(pt)) return true;
  }
  return false;
}
