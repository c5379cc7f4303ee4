/*
 * Turns the tree of controls into what a screen reader is told, working each answer out anew from
 * the tree at the moment of the call. A few type tests decide which controls count. Collect walks
 * down through the ones that do not, while ParentOf climbs past them with the same Exported test.
 * Roles come first: StatesOf casts a control according to what RoleOf said of it, so the two must
 * change together. The one thing kept between calls is the observer pointer.
 */
#include "platform/ui/accessible.h"

#include "platform/ui/controls.h"
#include "platform/ui/focus_order.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"

namespace ui::a11y {

namespace {

bool IsText(const Control* c) { return dynamic_cast<const Label*>(c) || dynamic_cast<const Text*>(c); }

// What a user acts on: buttons (options and check boxes too) that take the
// pointer, fields, menu items.
bool TakesInput(const Control* c) {
  // Menu elements and fields count whether or not they take the pointer; a button that does not
  // take it is only decoration.
  if (dynamic_cast<const CMenuElementUI*>(c) || dynamic_cast<const Edit*>(c)) return true;
  return dynamic_cast<const Button*>(c) && c->takes_pointer();
}

bool IsList(const Control* c) {
  const auto* layout = dynamic_cast<const Layout*>(c);
  // A menu element stays an item even where it is a scrollable layout as well.
  return layout && layout->scrollable() && !dynamic_cast<const CMenuElementUI*>(c);
}

// A text that is empty at the moment is not exported, so Collect looks through it like a
// container.
bool Exported(const Control* c) { return TakesInput(c) || IsList(c) || (IsText(c) && !c->text().empty()); }

// Hidden children are passed over, but the visibility of the control passed in is left to the
// caller.
bool HoldsInput(const Control* c) {
  if (TakesInput(c)) return true;
  for (const auto& child : c->children()) {
    if (child->visible() && HoldsInput(child.get())) return true;
  }
  return false;
}

// A button with nothing to say of its own: the labels laid over it speak.
bool NamedByItsRow(const Control* c) {
  // A tooltip is enough to name a button, so an icon button with one leaves the labels beside it
  // as controls of their own.
  return dynamic_cast<const Button*>(c) && c->takes_pointer() && c->text().empty() && c->tooltip().empty();
}

// The texts under |c| in reading order.
void CollectTexts(const Control* c, std::vector<std::string>* texts) {
  if (!c->visible()) return;
  // A control's own text goes in before those of its children, and a hidden control takes its
  // whole subtree out.
  if (IsText(c) && !c->text().empty()) texts->push_back(c->text());
  for (const auto& child : c->children()) CollectTexts(child.get(), texts);
}

// The texts of the row around a button named by its row.
std::vector<std::string> RowTexts(const Control* c) {
  std::vector<std::string> texts;
  if (!c->parent()) return texts;
  for (const auto& sibling : c->parent()->children()) {
    // A sibling that holds a button or a field is left out whole, with its texts, since these
    // belong to that other control.
    if (sibling.get() != c && !HoldsInput(sibling.get())) CollectTexts(sibling.get(), &texts);
  }
  return texts;
}

// Searches depth first below the item, not the item itself; null when there is no check box at any
// depth.
const CheckBox* CheckOf(const Control* item) {
  for (const auto& child : item->children()) {
    if (const auto* check = dynamic_cast<const CheckBox*>(child.get())) return check;
    if (const CheckBox* inner = CheckOf(child.get())) return inner;
  }
  return nullptr;
}

void Collect(Control* control, std::vector<Control*>* out) {
  const std::vector<Control*> shown = ShownChildren(control);
  bool row = false;
  // Settled before the second loop because a label may come before its button. A row of an unnamed
  // button and the labels "Server" and "Fast" gives one entry: the button, named "Server" and
  // described as "Fast".
  for (Control* c : shown) row = row || (c->visible() && NamedByItsRow(c));
  for (Control* c : shown) {
    if (!c->visible()) continue;
    if (row && !HoldsInput(c)) continue;  // the row's button says it
    // An exported control is not entered here. What a list holds is found by calling ChildrenOf on
    // the list.
    if (Exported(c)) {
      out->push_back(c);
    } else {
      Collect(c, out);
    }
  }
}

// Not owned; null until SetObserver is called.
Observer* g_observer = nullptr;

}  // namespace

void SetObserver(Observer* observer) { g_observer = observer; }

Observer* observer() { return g_observer; }

Control* ParentOf(Control* control) {
  for (Control* c = control ? control->parent() : nullptr; c; c = c->parent()) {
    if (Exported(c)) return c;
  }
  return nullptr;
}

const char* RoleName(Role role) {
  switch (role) {
    case Role::kCheckBox:
      return "check box";
    case Role::kCheckMenuItem:
      return "check menu item";
    case Role::kDialog:
      return "dialog";
    case Role::kFrame:
      return "frame";
    case Role::kLabel:
      return "label";
    case Role::kList:
      return "list";
    case Role::kListItem:
      return "list item";
    case Role::kMenu:
      return "menu";
    case Role::kMenuItem:
      return "menu item";
    case Role::kPasswordText:
      return "password text";
    case Role::kPopupMenu:
      return "popup menu";
    case Role::kPushButton:
      return "push button";
    case Role::kRadioButton:
      return "radio button";
    case Role::kSeparator:
      return "separator";
    case Role::kText:
      return "text";
    case Role::kApplication:
      return "application";
    case Role::kNotification:
      return "notification";
  }
  return "unknown";
}

std::vector<Control*> ChildrenOf(Control* control) {
  std::vector<Control*> children;
  // Items, buttons, fields and texts are leaves: what lies in them is their look.
  if (!control || (TakesInput(control) || IsText(control))) return children;
  Collect(control, &children);
  return children;
}

// The order of the tests matters: check boxes and options are buttons too, so the wider Button
// test has to come after theirs.
Role RoleOf(const Control* c) {
  if (const auto* item = dynamic_cast<const CMenuElementUI*>(c)) {
    // A row that is not an item: a line, or a hint to read.
    if (!item->enabled()) return NameOf(item).empty() ? Role::kSeparator : Role::kLabel;
    if (item->HasSubMenu()) return Role::kMenu;
    return CheckOf(item) ? Role::kCheckMenuItem : Role::kMenuItem;
  }
  if (const auto* edit = dynamic_cast<const Edit*>(c)) return edit->password() ? Role::kPasswordText : Role::kText;
  if (dynamic_cast<const CheckBox*>(c)) return Role::kCheckBox;
  if (const auto* option = dynamic_cast<const Option*>(c); option && !option->group().empty()) {
    // An option without a group does not get here and ends up as a push button.
    return ScrollerOf(c) ? Role::kListItem : Role::kRadioButton;
  }
  if (dynamic_cast<const Button*>(c)) return Role::kPushButton;
  if (IsList(c)) return Role::kList;
  return Role::kLabel;
}

std::string NameOf(const Control* c) {
  if (dynamic_cast<const CMenuElementUI*>(c)) {
    std::vector<std::string> texts;
    CollectTexts(c, &texts);
    return texts.empty() ? std::string() : texts.front();
  }
  if (dynamic_cast<const Edit*>(c)) {
    // The field's label: the text just before it.
    const Control* label = nullptr;
    if (c->parent()) {
      for (const auto& sibling : c->parent()->children()) {
        if (sibling.get() == c) break;
        // Overwritten on each pass, so the nearest text wins: in "User", field, "Password", field,
        // the second field is named "Password". What is typed into a field is never its name.
        if (IsText(sibling.get()) && !sibling->text().empty()) label = sibling.get();
      }
    }
    return label ? label->text() : std::string();
  }
  if (!c->text().empty()) return c->text();
  if (!c->tooltip().empty()) return c->tooltip();
  if (NamedByItsRow(c)) {
    const auto texts = RowTexts(c);
    return texts.empty() ? std::string() : texts.front();
  }
  return std::string();
}

std::string DescriptionOf(const Control* c) {
  if (NamedByItsRow(c)) {
    const auto texts = RowTexts(c);
    std::string rest;
    // Starts at 1 because the first text is already the name: "A", "B", "C" gives "B, C".
    for (size_t i = 1; i < texts.size(); ++i) rest += (rest.empty() ? "" : ", ") + texts[i];
    return rest;
  }
  // With an empty text the tooltip already serves as the name, so nothing is left to describe.
  return !c->text().empty() && c->tooltip() != c->text() ? c->tooltip() : std::string();
}

// |focused| may be null, which leaves kFocused out.
StateSet StatesOf(const Control* c, const Control* focused) {
  StateSet states = 0;
  if (IsReachable(c)) states |= Bit(kVisible) | Bit(kShowing);
  if (c->enabled()) states |= Bit(kEnabled) | Bit(kSensitive);
  if (c->TakesFocus()) states |= Bit(kFocusable);
  if (c == focused) states |= Bit(kFocused);
  switch (RoleOf(c)) {
    case Role::kListItem:
      states |= Bit(kSelectable);
      if (static_cast<const Option*>(c)->selected()) states |= Bit(kSelected);
      break;
    case Role::kRadioButton:
    case Role::kCheckBox:
      states |= Bit(kCheckable);
      if (static_cast<const Option*>(c)->selected()) states |= Bit(kChecked);
      break;
    case Role::kCheckMenuItem:
      states |= Bit(kCheckable);
      // CheckOf cannot be null here: RoleOf gives this role only after finding a check box.
      if (CheckOf(c)->selected()) states |= Bit(kChecked);
      break;
    case Role::kMenuItem:
    case Role::kMenu:
      if (static_cast<const CMenuElementUI*>(c)->highlighted()) states |= Bit(kSelected);
      break;
    case Role::kText:
    case Role::kPasswordText:
      states |= Bit(kSingleLine);
      if (static_cast<const Edit*>(c)->WantsFocus()) states |= Bit(kEditable);
      break;
    default:
      break;
  }
  return states;
}

// A disabled control loses its action, and a field is focused rather than clicked.
bool HasAction(const Control* c) { return TakesInput(c) && !dynamic_cast<const Edit*>(c) && c->enabled(); }

bool HasText(const Control* c) { return IsText(c) || dynamic_cast<const Edit*>(c); }

bool Shows(const WindowBase& window) {
  // A tooltip is a menu-like popup that does not stay on top.
  return window.visible() && !(window.style().menu && !window.style().topmost);
}

Role WindowRole(const WindowBase& window) {
  const WindowStyle& style = window.style();
  // Tested first, so a menu that is also a topmost popup is not taken for a notification.
  if (style.menu) return Role::kPopupMenu;
  if (style.popup && style.topmost) return Role::kNotification;
  return window.owner() ? Role::kDialog : Role::kFrame;
}

std::string WindowName(WindowBase& window) {
  const Control* caption = window.manager().FindControl("caption");
  // A caption with an empty text falls back to the window's title just as a missing one does.
  return caption && !caption->text().empty() ? caption->text() : window.title();
}

}  // namespace ui::a11y
