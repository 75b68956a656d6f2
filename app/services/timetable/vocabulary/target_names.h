#pragma once
// What the names of classes and groups say: class marks ("9.A", "9 a", "05.A"), the grades a group name
// mentions ("9. évfolyam", "5-8. évfolyam"), the kind of group a name describes, and the display order of
// targets.
//
// Marks and grades are read from the names as written, not from their canonical form, because the full
// stop and the letter case carry meaning there ("Angol 1. csoport" names no grade; "9.ABC" is three
// classes but "9.Abc" none). Words end where the next character is not a letter of any alphabet, a
// combining mark, a digit or an underscore (Unicode categories L, M, N), so "9.Aé" and "9.A1" hold no mark.
// A number is one or two ASCII digits that do not follow another digit: "123.A" holds no mark. A run of
// capitals ends before any Latin letter, accented ones included, so "2. OSZTÁLY" names no classes.
//
// Pure functions; any thread.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/hungarian.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

// A class mark's identity: the number's digits as written and the letter in upper case. (5, A) and
// (05, A) are different identities.
struct ClassIdentity {
  std::string number;
  char letter = 'A';

  auto operator<=>(const ClassIdentity&) const = default;
};

// Every class mark of `text` (a number, blanks, an optional full stop, blanks and one Latin letter A-Z of
// either case that ends a word), left to right.
std::vector<ClassIdentity> class_marks(std::string_view text);

// `_class_identity`: the first class mark of the target's KRÉTA name.
std::optional<ClassIdentity> _class_identity(const ScheduleTarget& target);

// `_class_grade`: the digits of the class identity; without one, the first number of the KRÉTA name (of a
// longer digit run, its first two digits); else none.
std::optional<std::string> _class_grade(const ScheduleTarget& target);

// `_grade_only_matches`: the grades `text` mentions, letter case ignored:
//   a range "N-M. évfolyam" (also "–", "—", "/"; "evfolyam", "osztály", "osztaly"): every grade N..M
//     without leading zeros, when N <= M and M - N <= 12;
//   a single grade "N. évfolyam": N as written;
//   a dotted number "N." before white space or the end: N as written, unless what follows begins, in
//     canonical form, with "csoport".
std::set<std::string> _grade_only_matches(std::string_view text);

// `_class_identities_from_name`: the class identities a group name names (distinct, in the order found:
// class marks, then paired marks "9.A/B", "9.A-9.B", then case-sensitive letter runs "9.ABC") and the
// grades it names (_grade_only_matches, else the identities' numbers).
struct NameClasses {
  std::vector<ClassIdentity> identities;
  std::set<std::string> grades;

  bool operator==(const NameClasses&) const = default;
};
NameClasses _class_identities_from_name(std::string_view name);

// `_find_parent_class_id`: among `class_targets` (the active classes, in _class_targets order), the one
// whose canonical KRÉTA name is the longest that occurs inside the canonical group name (ties: the
// earlier); none for an empty group name or no match. "11.A angol" finds 11.A before 1.A.
std::optional<std::int64_t> _find_parent_class_id(std::string_view group_name,
                                                  const std::vector<ScheduleTarget>& class_targets);

// `_group_category`: type, category and technical flag of a group, from the canonical form of its name
// and source category joined by a blank; the first matching rule wins (technical, club, language split,
// PE split, day care, development, other).
struct GroupCategory {
  std::string_view target_type;
  std::string_view target_category;
  bool is_technical = false;

  bool operator==(const GroupCategory&) const = default;
};
GroupCategory _group_category(std::string_view name, std::string_view source_category);

// `_is_generic_group_header`: the canonical text is empty, "csoport", "osztaly", "osszesen" or
// "osztaly csoport": a header cell that names no group.
bool _is_generic_group_header(std::string_view text);

// `_target_sort_key`: type rank (class 0, split_group 1, group 2, club_group 3, development_group 4,
// technical_group 5, unknown_group 6, anything else 99), then the Hungarian order of the KRÉTA name.
struct TargetSortKey {
  int type_rank = 99;
  HungarianSortKey name;

  auto operator<=>(const TargetSortKey&) const = default;
};
TargetSortKey _target_sort_key(const ScheduleTarget& target);

// Sorts `items` by the _target_sort_key of the target `target_of(item)` gives, then by that target's id,
// so the order is the same on every call.
template <class Item, class TargetOf>
void sort_by_target_order(std::vector<Item>& items, TargetOf target_of) {
  using Key = std::pair<TargetSortKey, std::int64_t>;
  std::vector<std::pair<Key, Item>> keyed;
  keyed.reserve(items.size());
  for (Item& item : items) {
    const ScheduleTarget& target = target_of(item);
    keyed.emplace_back(Key{_target_sort_key(target), target.id}, std::move(item));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  items.clear();
  for (auto& entry : keyed) items.push_back(std::move(entry.second));
}

inline void sort_targets(std::vector<ScheduleTarget>& targets) {
  sort_by_target_order(targets, [](const ScheduleTarget& target) -> const ScheduleTarget& { return target; });
}

}  // namespace dorvas
