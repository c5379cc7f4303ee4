#pragma once

#include <vector>

#include "platform/ui/control.h"

namespace ui {

class Layout;
class Option;

// Where the keyboard goes next, decided from the tree alone.

// Whether |control| can take input now: it and every parent visible and
// enabled, and inside a tab layout on its selected page.
bool IsReachable(const Control* control);

// The children of |control| that can show: all of them, or a tab layout's
// selected page alone.
std::vector<Control*> ShownChildren(Control* control);

// The controls Tab stops at, in reading order (the tree's): the reachable
// ones that take the focus. Of a group of options only one is a stop, the
// selected one (else the first): the arrows move within the group.
std::vector<Control*> FocusOrder(Control* root);

// The stop after |current| in |order| (before it when |backward|), wrapping
// around; the first (last) when |current| is not a stop; null for none.
Control* NextFocus(const std::vector<Control*>& order, const Control* current, bool backward);

// The scrolling layout |control| lies in (itself included); null for none.
Layout* ScrollerOf(const Control* control);

// The reachable option of |current|'s group |step| places away in reading
// order, held at the group's ends; |current| when it has no group.
Option* StepInGroup(Control* root, Option* current, int step);

}  // namespace ui
