/*
 * Finds the cards of a project that have no placement and prepares them for the panel beside the
 * grid. unfiltered_unplaced does the reading and ordering, and _apply_card_filters then removes
 * cards without disturbing that order. The class views add a step based on a card's target and its
 * class links, either sorting cards into sections or picking those whose group is not reliably
 * tied to a class. CardReadContext carries the scope, targets and links through one call, and some
 * functions accept one from the caller so that several calls can share it.
 */
#include "app/services/timetable/cards/unplaced_cards.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/db/typed_rows.h"
#include "app/services/timetable/targets/class_links.h"
#include "app/services/timetable/targets/target_scope.h"
#include "app/services/timetable/targets/week_filter.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_labels.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

using target_scope::Scope;

// The filter's value in lower case, or nothing when it does not filter.
std::optional<std::string> needle(const std::string& value) {
  std::optional<std::string> cleaned = clean_text(value);
  if (!cleaned || cleaned->empty()) return std::nullopt;
  // Lowered once here, so contains has only the card's text to lower.
  return lower_case(*cleaned);
}

// A plain substring test. The needle must already be in lower case, and an empty one would match
// everything, which needle prevents by returning nothing.
bool contains(std::string_view haystack, const std::string& lowered_needle) {
  return lower_case(haystack).find(lowered_needle) != std::string::npos;
}

// card id -> the KRÉTA name of its target, for the cards whose target row exists.
std::map<std::int64_t, std::string> target_names_of(
    std::span<const TimetableLessonCard> cards,
    const std::unordered_map<std::int64_t, ScheduleTarget>& targets) {
  std::map<std::int64_t, std::string> out;
  for (const TimetableLessonCard& card : cards) {
    if (!card.schedule_target_id) continue;
    const auto found = targets.find(*card.schedule_target_id);
    // A target with an empty name is left out, so the target filter falls back to the card's own
    // label instead of searching empty text.
    if (found != targets.end() && !found->second.kreta_name.empty())
      out.emplace(card.id, found->second.kreta_name);
  }
  return out;
}

// The project's cards without a placement, in panel order, unfiltered; with `visible`, only those whose
// target is among them.
std::vector<TimetableLessonCard> unfiltered_unplaced(Session& session, const Scope& scope,
                                                     const std::set<std::int64_t>* visible = nullptr) {
  // One placement of whatever week or validity is enough to count a card as placed; neither is
  // looked at here.
  Query placed(table_of<TimetablePlacement>());
  target_scope::confine(placed, scope).select_columns({"lesson_card_id"});
  std::unordered_set<std::int64_t> placed_ids;
  session.select_each(placed,
                      [&](const RowView& row) { placed_ids.insert(std::get<std::int64_t>(row.value(0))); });

  // Only the unplaced cards' whole rows are read, and only they are put in panel order: most of a
  // project's cards are placed, and reading every card's row, or sorting every card by the Hungarian
  // collation in SQL, to drop most of them was most of this call's time.
  Query ids(table_of<TimetableLessonCard>());
  target_scope::confine(ids, scope).select_columns({"id", "schedule_target_id"});
  std::vector<std::int64_t> wanted;
  session.select_each(ids, [&](const RowView& row) {
    const std::int64_t id = std::get<std::int64_t>(row.value(0));
    if (placed_ids.contains(id)) return;
    // A null `visible` means no restriction, while an empty set lets no card through. A card
    // without a target holds no integer in this column and is dropped as well.
    if (visible) {
      const Value target = row.value(1);
      const auto* target_id = std::get_if<std::int64_t>(&target);
      if (!target_id || !visible->contains(*target_id)) return;
    }
    wanted.push_back(id);
  });
  std::sort(wanted.begin(), wanted.end());
  Query rows(table_of<TimetableLessonCard>());
  // The full read is confined again, so the id list alone does not decide which rows come back.
  target_scope::confine(rows, scope);
  // Straight into the structs, one statement per chunk of ids, with no row of values in between. A card
  // deleted between the two reads is left out, as if read a moment later.
  std::vector<TimetableLessonCard> cards = rows_as_where_in<TimetableLessonCard>(session, rows, "id", wanted);

  // Panel order: teacher, then subject (Hungarian order, as the HUNGARIAN collation compares), then card
  // index and id. One sort key per distinct name; the cards share a few hundred.
  HungarianKeys name_keys;
  // The sort records keep these pointers, so `name_keys` has to live, with its keys in place,
  // until the sort below is done.
  const auto key_of = [&](const std::string& name) { return &name_keys.of(name); };
  struct Keyed {
    const HungarianSortKey* teacher;
    const HungarianSortKey* subject;
    std::int64_t card_index;
    std::int64_t id;
    std::size_t index;
  };
  std::vector<Keyed> order;
  order.reserve(cards.size());
  for (std::size_t i = 0; i < cards.size(); ++i)
    order.push_back(
        {key_of(cards[i].teacher_name), key_of(cards[i].subject_name), cards[i].card_index, cards[i].id, i});
  // Compares the keys behind the pointers. The card id comes last, so cards with equal names and
  // index still get a fixed order.
  std::sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(*a.teacher, *a.subject, a.card_index, a.id) <
           std::tie(*b.teacher, *b.subject, b.card_index, b.id);
  });
  std::vector<TimetableLessonCard> ordered;
  ordered.reserve(cards.size());
  for (const Keyed& keyed : order) ordered.push_back(std::move(cards[keyed.index]));
  return ordered;
}

// Counts classes, not link rows: two links to class 4 give one entry, so such a target is not
// taken for a group shared by several classes. A null list gives an empty set.
std::set<std::int64_t> distinct_classes(const std::vector<ScheduleTargetClassLink>* links) {
  std::set<std::int64_t> out;
  if (links) {
    for (const ScheduleTargetClassLink& link : *links) out.insert(link.class_target_id);
  }
  return out;
}

// The pointer leads into `links`, so it is good only as long as that map lives unchanged; null
// means the target has no links.
const std::vector<ScheduleTargetClassLink>* links_of(
    const std::map<std::int64_t, std::vector<ScheduleTargetClassLink>>& links, std::int64_t target_id) {
  const auto found = links.find(target_id);
  return found == links.end() ? nullptr : &found->second;
}

// Either sign is enough: the target's type, or one of two categories on a target of another type.
// A missing category counts as empty text and matches neither.
bool is_split_group(const ScheduleTarget& target) {
  const std::string category = target.target_category.value_or("");
  return target.target_type == "split_group" || category == "testneveles_bontas" ||
         category == "idegen_nyelv_bontas";
}

// Missing text and text that cleans to nothing both give "", which the caller takes as having no
// key.
std::string canonical_cleaned(const std::optional<std::string>& text) {
  if (!text) return "";
  const std::optional<std::string> cleaned = clean_text(*text);
  return cleaned ? canonical(*cleaned) : "";
}

// The names of the classes `links` point to, without repeats, in Hungarian order; `class_name` answers a
// class target's KRÉTA name, or null for an id that is no active class of the project.
template <class ClassName>
std::vector<std::string> linked_names(const std::vector<ScheduleTargetClassLink>& links,
                                      const ClassName& class_name) {
  std::vector<std::string> names;
  for (const ScheduleTargetClassLink& link : links) {
    const std::string* name = class_name(link.class_target_id);
    if (name == nullptr) continue;
    // Repeats are judged by name, not id, so two classes with the same name appear once.
    if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
  }
  std::vector<std::pair<HungarianSortKey, std::string>> keyed;
  // std::move is only a cast here: the key is computed from the intact name before the pair's
  // constructor takes the text over.
  for (std::string& name : names) keyed.emplace_back(hungarian_sort_key(name), std::move(name));
  // Pairs compare by key first and then by the text, so names with equal keys still come out in a
  // fixed order.
  std::sort(keyed.begin(), keyed.end());
  names.clear();
  for (auto& entry : keyed) names.push_back(std::move(entry.second));
  return names;
}

}  // namespace

// The filters combine with "and": each one that is set removes the cards that fail it, and blank
// ones do nothing. std::erase_if keeps the remaining cards in their order, so the panel order
// survives.
std::vector<TimetableLessonCard> _apply_card_filters(
    std::vector<TimetableLessonCard> cards, const CardFilters& filters,
    const std::map<std::int64_t, std::string>& target_names) {
  const std::optional<std::string> week = clean_text(filters.week_type);
  if (week && !week->empty()) {
    std::erase_if(cards, [&](const TimetableLessonCard& card) {
      // These cards have no placement to consult, so the week type comes from the card alone.
      return !_matches_week_filter(_effective_card_week_type(card), *week);
    });
  }
  using NameOf = std::string (*)(const TimetableLessonCard&);
  // The table holds pointers into `filters` and lambdas without captures, which convert to plain
  // function pointers. A missing group or class name reads as empty text, so such a card drops out
  // as soon as that filter is set.
  const std::pair<const std::string*, NameOf> by_name[] = {
      {&filters.teacher, [](const TimetableLessonCard& card) { return card.teacher_name; }},
      {&filters.group, [](const TimetableLessonCard& card) { return card.group_name.value_or(""); }},
      {&filters.class_name, [](const TimetableLessonCard& card) { return card.class_name.value_or(""); }},
      {&filters.subject, [](const TimetableLessonCard& card) { return card.subject_name; }},
  };
  for (const auto& [value, name_of] : by_name) {
    const std::optional<std::string> wanted = needle(*value);
    if (!wanted) continue;
    std::erase_if(cards, [&](const TimetableLessonCard& card) { return !contains(name_of(card), *wanted); });
  }
  if (const std::optional<std::string> wanted = needle(filters.target)) {
    std::erase_if(cards, [&](const TimetableLessonCard& card) {
      const auto found = target_names.find(card.id);
      // The name from the target's row is preferred; the card's label serves when `target_names`
      // has no entry for the card.
      return !contains(found != target_names.end() ? found->second : lesson_target_name(&card), *wanted);
    });
  }
  if (const std::optional<std::string> wanted = needle(filters.q)) {
    std::erase_if(cards, [&](const TimetableLessonCard& card) {
      // The three texts are joined before the search, so a phrase may run across them: subject
      // "Fizika" with label "9.a" matches "fizika 9.a". The label is used here even when
      // `target_names` knows another name.
      return !contains(card.teacher_name + " " + card.subject_name + " " + lesson_target_name(&card),
                       *wanted);
    });
  }
  return cards;
}

UnplacedResult unplaced_cards(Session& session, const CardFilters& filters,
                              std::optional<std::int64_t> project_id) {
  CardReadContext reads(session, project_id);
  std::vector<TimetableLessonCard> cards = unfiltered_unplaced(session, reads.scope());
  std::map<std::int64_t, std::string> target_names;
  // Only the target filter consults these names, so they are not built without it.
  if (needle(filters.target)) target_names = target_names_of(cards, reads.targets());
  UnplacedResult result;
  result.rows = _apply_card_filters(std::move(cards), filters, target_names);
  // Counted after filtering, so it equals the number of rows returned.
  result.count = static_cast<std::int64_t>(result.rows.size());
  return result;
}

std::map<std::int64_t, std::vector<std::string>> overview_unplaced_compatibility(
    Session& session, std::span<const TimetableLessonCard> cards, std::string_view mode,
    std::optional<std::int64_t> project_id) {
  // The context lives for this call only; a caller that needs several answers can pass its own to
  // the other overload.
  CardReadContext reads(session, project_id);
  return overview_unplaced_compatibility(reads, cards, mode);
}

// Gives each card the row keys it could be dropped on in the given mode. In class mode a class
// target yields its own id and any other target the classes it is linked to: group 20 linked to 4
// and 7 gives "target:4" and "target:7". The other modes use the canonical form of one name.
std::map<std::int64_t, std::vector<std::string>> overview_unplaced_compatibility(
    CardReadContext& reads, std::span<const TimetableLessonCard> cards, std::string_view mode) {
  std::map<std::int64_t, std::vector<std::string>> out;
  const std::unordered_map<std::int64_t, ScheduleTarget> no_targets;
  const std::map<std::int64_t, std::vector<ScheduleTargetClassLink>> no_links;
  const bool by_class = mode == "class" && !cards.empty();
  const std::unordered_map<std::int64_t, ScheduleTarget>& targets = by_class ? reads.targets() : no_targets;
  const std::map<std::int64_t, std::vector<ScheduleTargetClassLink>>& links =
      by_class ? reads.class_links() : no_links;
  for (const TimetableLessonCard& card : cards) {
    // A set, so a key occurs once. Its order is that of text: "target:10" comes before "target:9".
    std::set<std::string> keys;
    const auto add = [&](std::string_view prefix, const std::optional<std::string>& name) {
      std::string key = canonical_cleaned(name);
      if (!key.empty()) keys.insert(std::string(prefix) + key);
    };
    if (mode == "class") {
      const auto target = card.schedule_target_id ? targets.find(*card.schedule_target_id) : targets.end();
      if (target != targets.end()) {
        if (target->second.target_type == CLASS_TARGET_TYPE) {
          keys.insert("target:" + std::to_string(target->first));
        } else {
          for (const std::int64_t id : distinct_classes(links_of(links, target->first)))
            keys.insert("target:" + std::to_string(id));
        }
      }
    } else if (mode == "teacher") {
      add("teacher:", card.teacher_name);
    } else if (mode == "room") {
      add("room:", card.preferred_room_name);
    } else if (mode == "subject") {
      add("subject:", card.subject_name);
    }
    // Written even when `keys` is empty, so every card has an entry, also in an unknown mode; an
    // empty list means no matching row.
    out[card.id] = std::vector<std::string>(keys.begin(), keys.end());
  }
  return out;
}

std::vector<std::string> linked_class_names(Session& session, std::optional<std::int64_t> target_id,
                                            std::optional<std::int64_t> project_id) {
  if (!target_id) return {};
  const Scope scope = target_scope::resolve(session, project_id);
  // Holds the active classes of the scope alone, so a link to an inactive class or to something
  // that is not a class finds no name and is skipped.
  std::unordered_map<std::int64_t, std::string> classes;
  for (const ScheduleTarget& target :
       target_scope::classes_among(target_scope::active_targets_in(session, scope)))
    classes.emplace(target.id, target.kreta_name);
  return linked_names(class_links_for_target(session, *target_id, scope.project), [&](std::int64_t id) {
    const auto found = classes.find(id);
    return found == classes.end() ? nullptr : &found->second;
  });
}

std::vector<std::string> linked_class_names(CardReadContext& reads, std::optional<std::int64_t> target_id) {
  if (!target_id) return {};
  const auto links = reads.class_links().find(*target_id);
  if (links == reads.class_links().end()) return {};
  const std::unordered_map<std::int64_t, ScheduleTarget>& targets = reads.targets();
  return linked_names(links->second, [&](std::int64_t id) -> const std::string* {
    const auto found = targets.find(id);
    // The shared target map is not narrowed beforehand, so the test for an active class is made
    // per id here, to the same effect as the prepared map in the other overload.
    if (found == targets.end() || !found->second.is_active || found->second.target_type != CLASS_TARGET_TYPE)
      return nullptr;
    return &found->second.kreta_name;
  });
}

std::vector<CardSection> class_view_unplaced_sections(Session& session, std::string_view class_name,
                                                      const CardFilters& filters,
                                                      std::optional<std::int64_t> project_id) {
  CardReadContext reads(session, project_id);
  const Scope& scope = reads.scope();
  const std::set<std::int64_t> visible = visible_target_ids_for_view(session, class_name, scope.project);
  // When the name resolves to no target the set is empty, so no card is read into the sections,
  // yet all four sections are still returned.
  std::vector<TimetableLessonCard> cards = unfiltered_unplaced(session, scope, &visible);
  const std::unordered_map<std::int64_t, ScheduleTarget>& targets = reads.targets();
  // Built before the cards are moved into the filter; the map owns copies of the names, so the
  // move does not affect it.
  const std::map<std::int64_t, std::string> names = target_names_of(cards, targets);
  cards = _apply_card_filters(std::move(cards), filters, names);
  const std::map<std::int64_t, std::vector<ScheduleTargetClassLink>>& links = reads.class_links();

  std::vector<CardSection> sections = {{"class", "Egész osztály", {}},
                                       {"split", "Csoportbontás", {}},
                                       {"common", "Közös csoportok", {}},
                                       {"other", "Szakkör / egyéb", {}}};
  // These values index `sections`, so the two lists must keep the same order.
  enum Section : std::size_t { kClass = 0, kSplit = 1, kCommon = 2, kOther = 3 };
  for (TimetableLessonCard& card : cards) {
    // The optional is read without a check because unfiltered_unplaced, given `visible`, has
    // dropped every card without a target.
    const auto target = targets.find(*card.schedule_target_id);
    // The order of the tests matters: a split group linked to two classes goes to the common
    // groups, and only one with at most one class reaches the split section. A target missing from
    // the map stays in the last section.
    Section section = kOther;
    if (target != targets.end()) {
      if (target->second.target_type == CLASS_TARGET_TYPE) {
        section = kClass;
      } else if (distinct_classes(links_of(links, target->first)).size() > 1) {
        section = kCommon;
      } else if (is_split_group(target->second)) {
        section = kSplit;
      }
    }
    sections[section].cards.push_back(std::move(card));
  }
  return sections;
}

// Picks the unplaced cards that the class view cannot show but that no reliable link assigns to
// another class either, so they do not go unnoticed.
std::vector<TimetableLessonCard> unclassified_group_cards_for_view(Session& session,
                                                                   std::string_view class_name,
                                                                   const CardFilters& filters,
                                                                   std::optional<std::int64_t> project_id) {
  CardReadContext reads(session, project_id);
  const Scope& scope = reads.scope();
  const std::set<std::int64_t> visible = visible_target_ids_for_view(session, class_name, scope.project);
  const std::unordered_map<std::int64_t, ScheduleTarget>& targets = reads.targets();
  const std::map<std::int64_t, std::vector<ScheduleTargetClassLink>>& links = reads.class_links();
  std::vector<TimetableLessonCard> cards = unfiltered_unplaced(session, scope);
  // True removes the card. Cards without a target, or whose target is unknown or inactive, stay
  // because nothing ties them to a class; visible ones go because the class sections already hold
  // them.
  std::erase_if(cards, [&](const TimetableLessonCard& card) {
    if (!card.schedule_target_id) return false;
    if (visible.contains(*card.schedule_target_id)) return true;
    const auto target = targets.find(*card.schedule_target_id);
    if (target == targets.end() || !target->second.is_active) return false;
    if (target->second.target_type == CLASS_TARGET_TYPE) return true;
    const std::vector<ScheduleTargetClassLink>* own = links_of(links, target->first);
    // One confirmed or high-confidence link is enough to count the group as classified. A group
    // with no links, or only unconfirmed ones of other confidence, stays in the list.
    return own && std::any_of(own->begin(), own->end(), [](const ScheduleTargetClassLink& link) {
             return link.is_confirmed || link.confidence == "high";
           });
  });
  // Built after the removal, so names are looked up only for the cards still left.
  const std::map<std::int64_t, std::string> names = target_names_of(cards, targets);
  return _apply_card_filters(std::move(cards), filters, names);
}

}  // namespace dorvas
