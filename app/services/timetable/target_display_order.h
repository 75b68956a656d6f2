#pragma once
// The display order of schedule targets inside the timetable services: by type rank (class, split
// group, group, club group, development group, technical group, unknown group, then any other type),
// then by the Hungarian order of the KRÉTA name, then by id so the order is the same on every call.
// Internal to app/services/timetable; the targets service's own `_target_sort_key` replaces it.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/core/hungarian.h"
#include "app/models/timetable_rows.h"

namespace dorvas::target_display_order {

inline int type_rank(std::string_view type) {
  constexpr std::string_view kOrder[] = {
      "class", "split_group", "group", "club_group", "development_group", "technical_group", "unknown_group"};
  for (int i = 0; i < 7; ++i) {
    if (kOrder[i] == type) return i;
  }
  return 99;
}

// Sorts `items` by the display order of the target `target_of(item)` gives.
template <class Item, class TargetOf>
void sort_by_target(std::vector<Item>& items, TargetOf target_of) {
  using Key = std::tuple<int, HungarianSortKey, std::int64_t>;
  std::vector<std::pair<Key, Item>> keyed;
  keyed.reserve(items.size());
  for (Item& item : items) {
    const ScheduleTarget& target = target_of(item);
    keyed.emplace_back(Key{type_rank(target.target_type), hungarian_sort_key(target.kreta_name), target.id},
                       std::move(item));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  items.clear();
  for (auto& entry : keyed) items.push_back(std::move(entry.second));
}

inline void sort_targets(std::vector<ScheduleTarget>& targets) {
  sort_by_target(targets, [](const ScheduleTarget& target) -> const ScheduleTarget& { return target; });
}

}  // namespace dorvas::target_display_order
