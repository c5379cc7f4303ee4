/*
 * Runs popup menus in windows of their own, including nested sub-menus. Rows report hovering and
 * clicks to CMenuWnd::Notify, which highlights, opens a sub-menu, or closes everything and runs
 * the row's delegate; keys reach the same steps through OnKeyDown. A row keeps its sub-menu's rows
 * itself while that is closed: OpenSubMenu moves them into a new window and CloseSubMenu moves
 * them back. Windows are linked by parent_menu_ and sub_menu_, and a shared list of all menu
 * windows lets CloseAll and AnyOpen work without an instance.
 */
#include "platform/ui/menu.h"

#include <X11/keysym.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "platform/base/logging.h"
#include "platform/ui/accessible.h"
#include "platform/ui/layout_builder.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/x11_display.h"

namespace ui {

namespace {

// A sub-menu row without a height of its own.
constexpr int kDefaultItemHeight = 30;

// Each window copies this when constructed, so setting a new observer does not affect menus that
// already exist.
std::function<void(const Notify&)>& Observer() {
  static std::function<void(const Notify&)> observer;
  return observer;
}

// The constructor adds a window and the destructor removes it. A closed window can still be
// listed, so users of the list also test xid().
std::vector<CMenuWnd*>& OpenMenus() {
  static std::vector<CMenuWnd*> menus;
  return menus;
}

}  // namespace

// ---- CMenuUI ----

int CMenuUI::ItemCount() const {
  int n = 0;
  // Only direct menu rows count. With a row, a label and a row, the count is 2 and the rows have
  // indices 0 and 1.
  for (const auto& child : children()) n += dynamic_cast<CMenuElementUI*>(child.get()) != nullptr;
  return n;
}

CMenuElementUI* CMenuUI::GetItemAt(int index) const {
  for (const auto& child : children()) {
    // The index goes down only for rows, and a negative one never reaches 0, so asking for -1
    // gives null. Highlight and OnKeyDown rely on this when nothing is highlighted.
    if (auto* item = dynamic_cast<CMenuElementUI*>(child.get()); item && index-- == 0) return item;
  }
  return nullptr;
}

int CMenuUI::IndexOf(const Control* item) const {
  int index = 0;
  for (const auto& child : children()) {
    if (child.get() == item) return index;
    // Counts the rows ahead of the one sought, which keeps this the inverse of GetItemAt.
    index += dynamic_cast<CMenuElementUI*>(child.get()) != nullptr;
  }
  return -1;
}

// ---- CMenuElementUI ----

bool CMenuElementUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "highlightcolor") {
    const auto color = ParseColor(value);
    if (!color) return false;
    highlight_color_ = *color;
    return true;
  }
  if (name == "submenuwidth") {
    int width = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), width);
    // The whole value must be a number of 0 or more; surrounding spaces are refused here.
    if (error != std::errc() || end != value.data() + value.size() || width < 0) return false;
    submenu_width_ = width;
    return true;
  }
  return Layout::SetAttribute(name, value);
}

void CMenuElementUI::Attach(PaintManager* manager) {
  // Nested items are the sub-menu, not part of the row.
  for (size_t i = 0; i < children().size();) {
    if (dynamic_cast<CMenuElementUI*>(children()[i].get())) {
      // The index stays put after a removal, since the next child moves into its place. Later
      // calls find no nested rows left and leave submenu_ alone.
      submenu_.push_back(TakeChild(i));
      submenu_.back()->Attach(nullptr);
    } else {
      ++i;
    }
  }
  // Comes last so that the base class sees only the row's own content.
  Layout::Attach(manager);
}

void CMenuElementUI::SetHighlighted(bool on) {
  // Leaving early keeps the accessibility observer from hearing of changes that did not happen.
  if (on == highlighted_) return;
  highlighted_ = on;
  if (a11y::Observer* o = a11y::observer()) o->SelectionChanged(this);
  Invalidate();
}

void CMenuElementUI::DoEvent(const Event& event) {
  if (!enabled() || !manager()) return;
  if (event.type == EventType::kMouseEnter) manager()->SendNotify(this, "itemhot");
  // A release counts only while the pointer is still over the row.
  if (event.type == EventType::kButtonUp && pos().Contains(event.pt)) manager()->SendNotify(this, "itemclick");
}

// Answers with the row itself, never a control inside it, so labels and images in a row do not
// take its hover and click.
Control* CMenuElementUI::FindAt(Point pt) { return visible() && enabled() && pos().Contains(pt) ? this : nullptr; }

void CMenuElementUI::PaintContent(Canvas& canvas) {
  // Painted before the content, which would otherwise be covered.
  if (highlighted_) canvas.FillRect(pos(), highlight_color_);
  Layout::PaintContent(canvas);
}

// ---- CMenuWnd ----

CMenuWnd::CMenuWnd(const SkinArchive* archive, std::string folder)
    : WindowBase(archive), archive_(archive), folder_(std::move(folder)), observer_(Observer()) {
  OpenMenus().push_back(this);
  // A press in another window of the client closes the menus, as one
  // anywhere else on the screen does.
  SetPressWatcher([](WindowBase* window) {
    // Presses in menu windows are let through, or clicking in a sub-menu would close it before its
    // row could act.
    if (!dynamic_cast<CMenuWnd*>(window)) CloseAll();
  });
}

CMenuWnd::~CMenuWnd() {
  // The sub-menu goes first, while the rows that take its items back still exist.
  CloseSubMenu();
  auto& menus = OpenMenus();
  menus.erase(std::remove(menus.begin(), menus.end(), this), menus.end());
  // The watcher is shared by all menus, so only the last one to go removes it.
  if (menus.empty()) SetPressWatcher(nullptr);
}

void CMenuWnd::SetItemSelectObserver(std::function<void(const ui::Notify&)> observer) {
  Observer() = std::move(observer);
}

CMenuUI* CMenuWnd::menu() const { return dynamic_cast<CMenuUI*>(const_cast<CMenuWnd*>(this)->manager().root()); }

bool CMenuWnd::Init(const std::string& layout, Point at, Size size) {
  layout_ = layout;
  manager().SetFolder(folder_);
  const auto text = manager().ReadFile(layout);
  auto root = text ? BuildLayout(*text, layout, &manager()) : nullptr;
  if (!root || !dynamic_cast<CMenuUI*>(root.get())) {
    LOG(ERROR) << "menu " << layout << ": no Menu at the root of the layout";
    return false;
  }
  // Applied after BuildLayout, which may have written the layout's own size here. A size of 200 by
  // 0 over a layout's "180,300" gives 200 by 300.
  Size& wanted = manager().geometry().size;
  if (size.cx > 0) wanted.cx = size.cx;
  if (size.cy > 0) wanted.cy = size.cy;
  if (!CreateWithRoot(nullptr, "menu", WindowStyle{true, true, true}, std::move(root))) return false;
  // Needs the created window's size, and comes before Show so that the menu first appears in its
  // final place.
  PlaceInWorkArea(at);
  Show(false);
  // The menu stays open without the grab, and Init still succeeds.
  if (!GrabInput()) LOG(WARNING) << "menu: the pointer is held elsewhere";
  return true;
}

CMenuElementUI* CMenuWnd::FindItem(const std::string& name) {
  if (auto* item = dynamic_cast<CMenuElementUI*>(manager().FindControl(name))) return item;
  // Items of a sub-menu that is not open.
  std::vector<CMenuElementUI*> pending;
  if (CMenuUI* list = menu()) {
    for (int i = 0; i < list->ItemCount(); ++i) pending.push_back(list->GetItemAt(i));
  }
  while (!pending.empty()) {
    CMenuElementUI* item = pending.back();
    pending.pop_back();
    for (auto& sub : item->submenu()) {
      // The cast holds because Attach puts nothing but menu rows into a sub-menu list.
      auto* element = static_cast<CMenuElementUI*>(sub.get());
      if (Control* found = element->FindControl(name)) return dynamic_cast<CMenuElementUI*>(found);
      pending.push_back(element);
    }
  }
  return nullptr;
}

void CMenuWnd::PlaceInWorkArea(Point at) {
  const Rect work = DisplayConnection::Get()->WorkArea();
  const Rect r = screen_rect();
  int x = at.x, y = at.y;
  // With a work area ending at 1920, a menu 200 wide asked for at 1800 moves to 1720. One larger
  // than the work area keeps its top left corner in view.
  if (x + r.width() > work.right) x = std::max(work.left, work.right - r.width());
  if (y + r.height() > work.bottom) y = std::max(work.top, work.bottom - r.height());
  MoveTo({std::max(x, work.left), std::max(y, work.top)});
}

void CMenuWnd::Notify(const ui::Notify& notify) {
  auto* item = dynamic_cast<CMenuElementUI*>(notify.sender);
  CMenuUI* list = menu();
  if (!item || !list) return;
  if (notify.type == "itemhot") {
    Highlight(item, true);
  } else if (notify.type == "itemclick" && !item->HasSubMenu()) {
    // Closed first: the action may open a dialog of its own. The windows go
    // once the action has run (their objects with the next turn of the loop).
    const auto delegate = item->delegate();
    CloseAll();
    if (delegate) delegate(notify);
  }
}

void CMenuWnd::Highlight(CMenuElementUI* item, bool open_submenu) {
  CMenuUI* list = menu();
  const int index = list ? list->IndexOf(item) : -1;
  // Repeated hovering over the highlighted row ends here, so the observer hears of each change
  // once.
  if (index < 0 || index == highlighted_) return;
  if (CMenuElementUI* before = list->GetItemAt(highlighted_)) before->SetHighlighted(false);
  item->SetHighlighted(true);
  const int previous = highlighted_;
  highlighted_ = index;
  if (observer_) observer_(ui::Notify{"itemselect", list, index, previous});
  // Hovering opens the sub-menu at once. The keyboard passes false, so moving with the arrows
  // closes an open one and waits for EnterSubMenu.
  if (item->HasSubMenu() && open_submenu) {
    OpenSubMenu(item);
  } else {
    CloseSubMenu();
  }
}

void CMenuWnd::HighlightFrom(int index, int step) {
  CMenuUI* list = menu();
  const int count = list ? list->ItemCount() : 0;
  for (int tried = 0; tried < count; ++tried) {
    // Adding count keeps the result from going negative and wraps both ways. With 4 rows, -1 and
    // step 1 give 0, while 4 and step -1 give 3. Each row is tried once, so a menu with no usable
    // row keeps its state.
    index = (index + step + count) % count;
    CMenuElementUI* item = list->GetItemAt(index);
    if (item->visible() && item->enabled()) {
      Highlight(item, false);
      return;
    }
  }
}

void CMenuWnd::EnterSubMenu() {
  CMenuUI* list = menu();
  CMenuElementUI* item = list ? list->GetItemAt(highlighted_) : nullptr;
  if (!item || !item->HasSubMenu()) return;
  OpenSubMenu(item);
  // The new window can fail to open, which leaves sub_menu_ null.
  if (sub_menu_) sub_menu_->HighlightFrom(-1, 1);
}

// Climbs to the first menu, then goes down only through sub-menus with a highlighted row. One
// merely opened by hovering leaves the keys with its parent.
CMenuWnd* CMenuWnd::KeyboardMenu() {
  CMenuWnd* active = this;
  while (active->parent_menu_) active = active->parent_menu_;
  while (active->sub_menu_ && active->sub_menu_->highlighted_ >= 0) active = active->sub_menu_;
  return active;
}

void CMenuWnd::OpenSubMenu(CMenuElementUI* item) {
  if (sub_item_ == item) return;
  CloseSubMenu();
  auto* sub = new CMenuWnd(archive_, folder_);
  sub->parent_menu_ = this;
  sub->observer_ = observer_;
  manager().ShareSetupWith(&sub->manager());
  auto list = std::make_unique<CMenuUI>();
  int height = 0;
  for (auto& child : item->submenu()) {
    // Heights of 24, 0 and 30 add up to 84, the middle row taking the default.
    height += child->fixed_height() > 0 ? child->fixed_height() : kDefaultItemHeight;
    list->Add(std::move(child));
  }
  // The moved pointers left behind are null; without this they would stay in front of the rows
  // that CloseSubMenu appends.
  item->submenu().clear();
  // The sub-menu looks like the menu it comes from.
  list->SetBkColor(menu()->bk_color());
  list->SetBorderColor(menu()->border_color());
  list->SetBorderSize(menu()->border_size());
  sub->manager().geometry().size = {std::max(manager().size().cx, item->submenu_width()), height};
  // Both fields are set before the window is created because CloseSubMenu, called when that fails,
  // works from them.
  sub_menu_ = sub;
  sub_item_ = item;
  if (!sub->CreateWithRoot(nullptr, "menu", WindowStyle{true, true, true}, std::move(list))) {
    CloseSubMenu();
    return;
  }
  // Beside the item, on the left when there is no room on the right.
  const double scale = manager().scale();
  const Rect r = screen_rect();
  // Row positions are in layout units and the screen in pixels: a top of 40 at scale 1.5 lies 60
  // pixels below the window's top.
  const int top = r.top + static_cast<int>(std::lround(item->pos().top * scale));
  const Rect work = DisplayConnection::Get()->WorkArea();
  // A menu from 1700 to 1900 with a sub-menu 200 wide would reach 2100; past a work area ending at
  // 1920, the sub-menu starts at 1500 instead.
  const int left = r.right + sub->screen_rect().width() <= work.right ? r.right : r.left - sub->screen_rect().width();
  sub->PlaceInWorkArea({left, top});
  sub->Show(false);
}

void CMenuWnd::CloseSubMenu() {
  if (!sub_menu_) return;
  // Both fields are emptied first, so a call made again during the closing finds nothing to do.
  CMenuWnd* sub = std::exchange(sub_menu_, nullptr);
  CMenuElementUI* item = std::exchange(sub_item_, nullptr);
  // Deeper levels close first, so their items are back in their rows before those rows move in
  // turn.
  sub->CloseSubMenu();
  // The items go back to the row they belong to.
  if (Control* list = sub->manager().root()) {
    while (!list->children().empty()) {
      // Taking from the front keeps the rows in order for the next opening.
      item->submenu().push_back(list->TakeChild(0));
      item->submenu().back()->Attach(nullptr);
    }
  }
  sub->parent_menu_ = nullptr;
  sub->Close();
}

void CMenuWnd::CloseAll() {
  // Works on a copy, so changes to the shared list while windows close can't upset the loop.
  const std::vector<CMenuWnd*> menus = OpenMenus();
  for (CMenuWnd* menu : menus) {
    // Only first menus are closed here; each takes its chain of sub-menus along.
    if (!menu->parent_menu_ && menu->xid()) {
      menu->CloseSubMenu();
      menu->Close();
    }
  }
}

bool CMenuWnd::AnyOpen() {
  for (CMenuWnd* menu : OpenMenus()) {
    if (menu->xid()) return true;
  }
  return false;
}

bool CMenuWnd::OnKeyDown(unsigned long keysym) {
  // The first menu holds the keyboard; the keys act on the innermost menu
  // entered.
  CMenuWnd* active = KeyboardMenu();
  CMenuUI* list = active->menu();
  CMenuElementUI* item = list ? list->GetItemAt(active->highlighted_) : nullptr;
  const int count = list ? list->ItemCount() : 0;
  const int at = active->highlighted_;
  switch (keysym) {
    case XK_Escape:
    case XK_Left:
    case XK_KP_Left:
      if (active->parent_menu_) {
        // The parent closes it, so the rows return and the keys go back to the parent's
        // highlighted row.
        active->parent_menu_->CloseSubMenu();
      } else if (keysym == XK_Escape) {
        CloseAll();
      }
      return true;
    case XK_Up:
    case XK_KP_Up:
      // With no row highlighted, starting from count makes Up pick the last usable row.
      active->HighlightFrom(at >= 0 ? at : count, -1);
      return true;
    case XK_Down:
    case XK_KP_Down:
      active->HighlightFrom(at, 1);
      return true;
    case XK_Home:
    case XK_KP_Home:
      active->HighlightFrom(-1, 1);
      return true;
    case XK_End:
    case XK_KP_End:
      active->HighlightFrom(count, -1);
      return true;
    case XK_Right:
    case XK_KP_Right:
      active->EnterSubMenu();
      return true;
    case XK_Return:
    case XK_KP_Enter:
    case XK_space:
      if (item && item->HasSubMenu()) {
        active->EnterSubMenu();
      } else if (item) {
        // Goes the same way as a mouse click, so the menus close before the delegate runs.
        active->Notify(ui::Notify{"itemclick", item});
      }
      return true;
    default:
      return false;
  }
}

void CMenuWnd::OnButtonOutside() { CloseAll(); }

}  // namespace ui
