// Node ranking, grouping and the choice of the next node to try.
#include <algorithm>

#include "app/cdatamgr.h"

// Lower is better. Load weighs in squared: a delay of 100 ms at load 50 gives f = 1.5 and a score
// of 225, against 100 at load 0.
int32_t CDataMgr::NodeScore(const ServerEntry& entry) {
  const int32_t load = entry.server_load;
  // The unsigned cast catches failures with the same test: -1 becomes 4294967295, above the limit
  // just as the unmeasured INT32_MAX is.
  if (static_cast<uint32_t>(entry.delay) > kMaxReachableDelayMs) return load + 5000;
  // Single precision, as the scores of existing clients are.
  const float f = static_cast<float>(load / 100.0 + 1);
  return static_cast<int32_t>(static_cast<float>(entry.delay) * f * f);
}

void CDataMgr::ApplyPingResults(const std::vector<int32_t>& delays) {
  // Delays are matched by position, so this must come before the sort. Entries beyond the end of a
  // short result keep the delay they had.
  for (size_t i = 0; i < delays.size() && i < entries_.size(); ++i) entries_[i].delay = delays[i];
  std::sort(entries_.begin(), entries_.end(),
            [](const ServerEntry& a, const ServerEntry& b) { return NodeScore(a) < NodeScore(b); });
  ranked_free_.clear();
  ranked_vip_.clear();
  for (const auto& e : entries_) (e.vip == 1 ? ranked_vip_ : ranked_free_).push_back(e);
  BuildGroups();
}

// Copies the entries in their present order, so they must be sorted first. The new maps also drop
// each group's tried set, cursor and picked count.
void CDataMgr::BuildGroups() {
  all_groups_ = GroupMap(8);
  free_groups_ = GroupMap(8);
  vip_groups_ = GroupMap(8);
  for (const auto& e : entries_) {
    all_groups_[e.group].nodes.push_back(e);
    (e.vip == 1 ? vip_groups_ : free_groups_)[e.group].nodes.push_back(e);
  }
}

void CDataMgr::ResetNodeChoice() {
  free_pick_.picks = 0;
  vip_pick_.picks = 0;
  free_pick_.tried.clear();
  vip_pick_.tried.clear();
  total_picks_ = 0;
}

// Prefers the best untried node of another service type than the current one, then any untried
// node. With types 3, 3, 7, cursor 0 and tried {0}, it gives index 2, then index 1, then an empty
// entry.
ServerEntry CDataMgr::Pick(const std::vector<ServerEntry>& list, int* cursor, std::set<int>* tried) {
  const int size = static_cast<int>(list.size());
  // A cursor at or past the end has no current entry to alternate from.
  if (list.empty() || *cursor >= size) return ServerEntry();
  const ServerEntry& current = list[*cursor];
  int chosen = -1;
  if (current.service_type == kServiceNone) {
    chosen = 0;
  } else {
    for (int i = 0; i < size && chosen < 0; ++i) {
      if (!tried->count(i) && list[i].service_type != current.service_type) chosen = i;
    }
    for (int i = 0; i < size && chosen < 0; ++i) {
      if (!tried->count(i)) chosen = i;
    }
    // The list size marks the end. Stored as the cursor, it makes the exhausted checks true and
    // later calls return at the top.
    if (chosen < 0) chosen = size;
  }
  *cursor = chosen;
  tried->insert(chosen);
  return chosen < size ? list[chosen] : ServerEntry();
}

ServerEntry CDataMgr::NextGroupNode(NodeGroup* group) { return Pick(group->nodes, &group->cursor, &group->tried); }

void CDataMgr::RestartNodeChoice() {
  ResetNodeChoice();
  free_pick_.cursor = 0;
  vip_pick_.cursor = 0;
}

ServerEntry CDataMgr::GetNextNode() {
  // The free list serves accounts that are not VIP, and VIP accounts whose cursor has passed the
  // end of their own list.
  if (!IsVip() || vip_pick_.cursor >= static_cast<int>(ranked_vip_.size())) {
    if (ranked_free_.empty() || free_pick_.cursor >= static_cast<int>(ranked_free_.size())) {
      return ServerEntry();
    }
    ++total_picks_;
    ++free_pick_.picks;
    return Pick(ranked_free_, &free_pick_.cursor, &free_pick_.tried);
  }
  if (ranked_vip_.empty()) return ServerEntry();
  ++total_picks_;
  ++vip_pick_.picks;
  return Pick(ranked_vip_, &vip_pick_.cursor, &vip_pick_.tried);
}

ServerEntry CDataMgr::FirstNodeToTry(const std::string& location) {
  if (IsOptimal(location)) {
    // Relative to the node picked last, unless every node was tried: a new
    // connection always has a node to try.
    if (FreeListExhausted() && (!IsVip() || VipListExhausted())) {
      RestartNodeChoice();
    } else {
      ResetNodeChoice();
    }
    return GetNextNode();
  }
  auto it = all_groups_.find(location);
  if (it == all_groups_.end() || it->second.nodes.empty()) return ServerEntry();
  NodeGroup& group = it->second;
  // Records the front node as if Pick had chosen it, so that NextNodeToTry moves on from it
  // instead of giving it again.
  group.picked = 1;
  group.cursor = 0;
  group.tried = {0};
  return group.nodes.front();
}

ServerEntry CDataMgr::NextNodeToTry(const std::string& location) {
  if (IsOptimal(location)) {
    if ((VipListExhausted() || !IsVip()) && FreeListExhausted()) return ServerEntry();
    return GetNextNode();
  }
  auto it = all_groups_.find(location);
  // Caps the attempts at the group's size: with three nodes, picked goes 1, 2, 3 and the next call
  // gives an empty entry.
  if (it == all_groups_.end() || it->second.picked >= static_cast<int>(it->second.nodes.size())) {
    return ServerEntry();
  }
  ++it->second.picked;
  return NextGroupNode(&it->second);
}

int CDataMgr::CurrentConnectPriority() const {
  const int size = static_cast<int>(connect_priority_.size());
  // The range check also covers a new, shorter list, since parsing does not move the cursor.
  return connect_priority_cursor_ >= 0 && connect_priority_cursor_ < size ? connect_priority_[connect_priority_cursor_]
                                                                          : 1;
}

void CDataMgr::AdvanceConnectPriority() {
  const int size = static_cast<int>(connect_priority_.size());
  // Wraps round: with three priorities the cursor goes 0, 1, 2, 0. The size test keeps the modulo
  // from dividing by zero.
  if (size > 0) connect_priority_cursor_ = (connect_priority_cursor_ + 1) % size;
}
