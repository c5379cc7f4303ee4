/*
 * Walks the control tree in child order and works out where keyboard focus can go, without
 * changing the tree. Walk visits what is visible and enabled, asking ShownChildren which children
 * count, and FocusOrder filters that into a list of stops for NextFocus. StepInGroup handles moves
 * inside one option group, where FocusOrder leaves a single stop.
 */
#include "platform/ui/focus_order.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "platform/ui/controls.h"

namespace ui {

namespace {

// Every reachable control under |control|, in reading order.
void Walk(Control* control, const std::function<void(Control*)>& visit) {
  // Stopping here drops the whole subtree. Parents of the starting control are not checked;
  // IsReachable does that by climbing.
  if (!control->visible() || !control->enabled()) return;
  visit(control);
  for (Control* child : ShownChildren(control)) Walk(child, visit);
}

std::vector<Option*> GroupMembers(Control* root, const std::string& group) {
  std::vector<Option*> members;
  Walk(root, [&](Control* c) {
    if (auto* option = dynamic_cast<Option*>(c); option && option->group() == group && option->TakesFocus()) {
      members.push_back(option);
    }
  });
  return members;
}

}  // namespace

std::vector<Control*> ShownChildren(Control* control) {
  std::vector<Control*> shown;
  const auto& all = control->children();
  if (auto* tab = dynamic_cast<TabLayout*>(control)) {
    // A selection below 0 or past the last page shows no children at all.
    if (tab->selected() >= 0 && static_cast<size_t>(tab->selected()) < all.size()) {
      shown.push_back(all[tab->selected()].get());
    }
    return shown;
  }
  for (const auto& child : all) shown.push_back(child.get());
  return shown;
}

bool IsReachable(const Control* control) {
  for (const Control* c = control; c; c = c->parent()) {
    if (!c->visible() || !c->enabled()) return false;
    // At the root parent() is null, so the cast gives null and the page test is skipped.
    if (const auto* tab = dynamic_cast<const TabLayout*>(c->parent())) {
      const auto& pages = tab->children();
      if (tab->selected() < 0 || static_cast<size_t>(tab->selected()) >= pages.size() ||
          pages[tab->selected()].get() != c) {
        return false;
      }
    }
  }
  return control != nullptr;
}

std::vector<Control*> FocusOrder(Control* root) {
  std::vector<Control*> order;
  if (!root) return order;
  std::set<std::string> groups_seen;
  Walk(root, [&](Control* c) {
    if (!c->TakesFocus()) return;
    auto* option = dynamic_cast<Option*>(c);
    if (!option || option->group().empty()) {
      order.push_back(c);
      return;
    }
    // The first member met settles the whole group; later ones fail the insert and add no stop.
    if (!groups_seen.insert(option->group()).second) return;
    const std::vector<Option*> members = GroupMembers(root, option->group());
    const auto selected = std::find_if(members.begin(), members.end(), [](Option* o) { return o->selected(); });
    // With A, B (selected) and C, B takes the place where A was met.
    order.push_back(selected != members.end() ? *selected : option);
  });
  return order;
}

Layout* ScrollerOf(const Control* control) {
  for (const Control* c = control; c; c = c->parent()) {
    if (auto* layout = dynamic_cast<const Layout*>(c); layout && layout->scrollable()) {
      return const_cast<Layout*>(layout);
    }
  }
  return nullptr;
}

Control* NextFocus(const std::vector<Control*>& order, const Control* current, bool backward) {
  if (order.empty()) return nullptr;
  const auto at = std::find(order.begin(), order.end(), current);
  if (at == order.end()) return backward ? order.back() : order.front();
  const size_t index = static_cast<size_t>(at - order.begin());
  // Adding the size first keeps the unsigned index from going below zero: of 3 stops, backward
  // from 0 gives (0 + 3 - 1) % 3 = 2.
  return order[backward ? (index + order.size() - 1) % order.size() : (index + 1) % order.size()];
}

Option* StepInGroup(Control* root, Option* current, int step) {
  if (!current || current->group().empty() || !root) return current;
  const std::vector<Option*> members = GroupMembers(root, current->group());
  const auto at = std::find(members.begin(), members.end(), current);
  if (at == members.end()) return members.empty() ? current : members.front();
  // Signed arithmetic lets a step before the first member clamp to 0; from 2 of 3 members, step 1
  // stays at 2.
  const long index = std::clamp<long>((at - members.begin()) + step, 0, static_cast<long>(members.size()) - 1);
  return members[static_cast<size_t>(index)];
}

}  // namespace ui
