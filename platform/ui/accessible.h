#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

class Control;
class WindowBase;

// What a screen reader is told of the kit's windows and controls: roles,
// names, states and which controls it sees at all. Decided from the tree
// alone; the accessibility bus (atspi_bridge) only carries it.
namespace a11y {

// AT-SPI's role numbers (atspi-constants.h).
enum class Role : uint32_t {
  kCheckBox = 7,
  kCheckMenuItem = 8,
  kDialog = 16,
  kFrame = 23,
  kLabel = 29,
  kList = 31,
  kListItem = 32,
  kMenu = 33,
  kMenuItem = 35,
  kPasswordText = 40,
  kPopupMenu = 41,
  kPushButton = 43,
  kRadioButton = 44,
  kSeparator = 50,
  kText = 61,
  kApplication = 75,
  kNotification = 101,
};

// AT-SPI's state numbers: each is a bit of a StateSet.
enum State : uint32_t {
  kActive = 1,
  kChecked = 4,
  kEditable = 7,
  kEnabled = 8,
  kFocusable = 11,
  kFocused = 12,
  kModal = 16,
  kSelectable = 22,
  kSelected = 23,
  kSensitive = 24,
  kShowing = 25,
  kSingleLine = 26,
  kVisible = 30,
  kCheckable = 41,
};
using StateSet = uint64_t;
constexpr StateSet Bit(State state) { return StateSet{1} << state; }

// The name AT-SPI gives |role| ("push button").
const char* RoleName(Role role);

// Told of what a screen reader hears about as it happens: set while the
// accessibility bus is there, null otherwise (the kit then pays one test).
class Observer {
 public:
  virtual void FocusChanged(Control* old_focus, Control* new_focus) = 0;
  virtual void TextChanged(Control* control) = 0;
  // Selected or checked, or no longer.
  virtual void SelectionChanged(Control* control) = 0;
  virtual void Gone(Control* control) = 0;
  // A tab layout shows another page (a new state of the window).
  virtual void PageShown(Control* page) = 0;
  virtual void WindowGone(WindowBase* window) = 0;

 protected:
  ~Observer() = default;
};
void SetObserver(Observer* observer);
Observer* observer();

// The controls a screen reader sees under |control|, in reading order: the
// ones that take input, texts, the scrolling list; containers without a
// meaning of their own are looked through, the labels over a row's button
// give the row its name instead of standing beside it.
std::vector<Control*> ChildrenOf(Control* control);

// The control a screen reader sees |control| in: the nearest one of its
// containers it sees, null for the window itself.
Control* ParentOf(Control* control);

Role RoleOf(const Control* control);
// The control's text; an icon button's tooltip; a row's first label; a
// field's label (the text just before it).
std::string NameOf(const Control* control);
// The tooltip when it is not the name already; a row's other labels.
std::string DescriptionOf(const Control* control);
StateSet StatesOf(const Control* control, const Control* focused);
// Whether the control can be clicked (pressed, selected, chosen).
bool HasAction(const Control* control);
// Whether it carries text to read (labels, fields).
bool HasText(const Control* control);

// Whether a screen reader sees the window at all (not a tooltip: its text
// is the control's description).
bool Shows(const WindowBase& window);
Role WindowRole(const WindowBase& window);
// The window's title as shown: its caption's text, else its X title.
std::string WindowName(WindowBase& window);

}  // namespace a11y
}  // namespace ui
