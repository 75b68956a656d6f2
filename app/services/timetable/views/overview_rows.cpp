/*
 * Turns placed lessons into the parts an overview is assembled from: row lists, the row keys of a
 * lesson, its item facts and its conflict titles. _load_overview_targets runs first, since
 * _class_overview_rows derives the class rows and the target-to-keys map from what it read, and
 * _lesson_row_keys looks lessons up in that map. In the other modes the key is built from the
 * cleaned name on the lesson. Rows and lessons meet through equal key strings, so
 * _named_overview_row and _lesson_row_keys must keep the same prefixes and the same canonical
 * form.
 */
#include "app/services/timetable/views/overview_rows.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/targets/class_links.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/week_filter.h"
#include "app/services/timetable/vocabulary/name_spellings.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_labels.h"
#include "app/services/timetable/vocabulary/target_names.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

using timetable_tables::rows;

namespace {

std::string cleaned_text(std::string_view text) { return clean_text(text).value_or(""); }
std::string cleaned_room(const std::optional<std::string>& text) { return text ? cleaned_text(*text) : ""; }

// The KRÉTA name goes first; a target that has none is shown under its plain name.
std::string display_name(const ScheduleTarget& target) {
  return target.kreta_name.empty() ? target.name : target.kreta_name;
}

// Accepts digits alone: empty text, a sign or a space fails and leaves `out` untouched. "12" is
// read as 1, then 1 * 10 + 2 = 12; leading zeros pass, so "08" gives 8.
bool is_whole_number(std::string_view text, std::int64_t& out) {
  // Eighteen digits reach at most 10^18 - 1, which fits in int64; nineteen could overflow the
  // multiplication below.
  if (text.empty() || text.size() > 18) return false;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

// Empty parts are kept so that positions stay meaningful: "a||3" gives "a", "" and "3", and empty
// text gives one empty part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split_pipes(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    parts.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) return parts;
    start = bar + 1;
  }
}

// Drops repeated titles and sorts the rest by Hungarian key. The pair comparison falls back on the
// text itself when two keys are equal, so the result does not depend on the order in which
// conflicts were attached.
void sort_titles(std::vector<std::string>& titles) {
  std::vector<std::pair<HungarianSortKey, std::string>> keyed;
  std::set<std::string> seen;
  for (std::string& title : titles) {
    // The set takes a copy before the title is given away. std::move is a mere cast here: the sort
    // key is computed before emplace_back takes the string over.
    if (seen.insert(title).second) keyed.emplace_back(hungarian_sort_key(title), std::move(title));
  }
  std::sort(keyed.begin(), keyed.end());
  titles.clear();
  for (auto& [key, title] : keyed) titles.push_back(std::move(title));
}

}  // namespace

std::string overview_mode(std::string_view mode) {
  if (mode == "teacher" || mode == "room" || mode == "subject") return std::string(mode);
  return "class";
}

void _load_overview_targets(Session& session, std::optional<std::int64_t> project, OverviewTargets& out) {
  out.targets = active_schedule_targets(session, /*include_technical=*/false, project);
  // Sorting has to come before by_id is filled: the map holds pointers to the elements of
  // out.targets, and moving elements afterwards would leave ids pointing at the wrong targets. For
  // the same reason the vector must not be changed while by_id is in use.
  sort_targets(out.targets);
  out.by_id.clear();
  for (const ScheduleTarget& target : out.targets) out.by_id.emplace(target.id, &target);
  out.linked_classes.clear();
  for (const auto& [target_id, links] : class_links_by_target(session, project)) {
    // Links may name targets that were not loaded, such as inactive or technical ones. Both ends
    // are checked, so each id in linked_classes can be found in by_id.
    if (!out.by_id.contains(target_id)) continue;
    for (const ScheduleTargetClassLink& link : links) {
      if (out.by_id.contains(link.class_target_id))
        out.linked_classes[target_id].push_back(link.class_target_id);
    }
  }
}

// Works in two passes because a target can stand before the class it is linked to: the first
// creates the class rows, the second can then resolve each link against the finished row_of_class.
ClassRows _class_overview_rows(const OverviewTargets& targets) {
  ClassRows out;
  std::unordered_map<std::int64_t, std::string> row_of_class;
  std::unordered_set<std::string> used_names;
  for (const ScheduleTarget& target : targets.targets) {
    if (target.target_type != "class") continue;
    const std::string name = display_name(target);
    const std::string key_name = name_key(name);
    // A class skipped here is also absent from row_of_class, so its id yields no key in the second
    // pass. Its lessons do not move to the row of the class that took the name first.
    if (key_name.empty() || !used_names.insert(key_name).second) continue;
    OverviewRow row;
    row.key = "target:" + std::to_string(target.id);
    row.name = name;
    if (target.student_count && *target.student_count != 0)
      row.subtitle = std::to_string(*target.student_count) + " fő";
    row.editor_view = "class";
    row.editor_name = name;
    row.target_id = target.id;
    row.search_key = key_name;
    row_of_class.emplace(target.id, row.key);
    out.rows.push_back(std::move(row));
  }
  for (const ScheduleTarget& target : targets.targets) {
    std::vector<std::string> keys;
    // Adds the row of a class once. Ids without a row, which includes targets that are not
    // classes, add nothing, so the caller can pass the target's own id unchecked.
    const auto add = [&](std::int64_t class_id) {
      const auto row = row_of_class.find(class_id);
      if (row != row_of_class.end() && std::find(keys.begin(), keys.end(), row->second) == keys.end())
        keys.push_back(row->second);
    };
    // The target's own row comes first, then the linked ones. A group 7 linked to classes 3 and 4
    // ends up with "target:3" and "target:4", as it has no row itself.
    add(target.id);
    if (const auto links = targets.linked_classes.find(target.id); links != targets.linked_classes.end()) {
      for (const std::int64_t class_id : links->second) add(class_id);
    }
    // Targets without a row are left out of the map; _lesson_row_keys reads a missing entry as no
    // rows.
    if (!keys.empty()) out.keys_by_target.emplace(target.id, std::move(keys));
  }
  return out;
}

std::vector<std::string> _distinct_overview_names(const std::vector<std::string>& names) {
  std::vector<std::pair<HungarianSortKey, std::string>> keyed;
  std::unordered_set<std::string> seen;
  // The lessons repeat the same few hundred spellings: each spelling is cleaned and keyed once.
  std::unordered_set<std::string_view> seen_raw;
  for (const std::string& raw : names) {
    // The set holds views into `names`, which stays unchanged during the call. This test merely
    // saves work; the one on the canonical key below decides which names are the same.
    if (!seen_raw.insert(raw).second) continue;
    std::string name = cleaned_text(raw);
    const std::string key = name_key(name);
    if (key.empty() || !seen.insert(key).second) continue;
    keyed.emplace_back(hungarian_sort_key(name), std::move(name));
  }
  // Compares the sort keys alone, and stable, so names with equal keys keep the order in which
  // they first appeared.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [key, name] : keyed) out.push_back(std::move(name));
  return out;
}

// Indexes the lessons by card, by placement and by slot, then sends each conflict row to the
// lessons it concerns. A lesson without conflicts has no entry in the result, so the caller must
// treat a missing placement id as an empty list.
std::unordered_map<std::int64_t, std::vector<std::string>> _overview_conflict_titles(
    Session& session, std::optional<std::int64_t> project, const std::vector<PlacedLesson>& lessons,
    std::string_view week_type, const std::vector<std::string>& days,
    const std::vector<std::int64_t>& periods) {
  Query query(table_of<TimetableConflict>());
  std::vector<Value> types;
  for (const std::string_view type : OVERVIEW_ACTUAL_CONFLICT_TYPES) types.emplace_back(std::string(type));
  _workspace_where(query, project).where_in("conflict_type", std::move(types)).order_by("id");

  // These indexes hold positions in `lessons`. A card may be placed several times, hence a list
  // per card, while a placement id leads to one lesson.
  std::unordered_map<std::int64_t, std::vector<std::size_t>> by_card;
  std::unordered_map<std::int64_t, std::size_t> by_placement;
  // An ordered map, as the standard library has no hash for a pair.
  std::map<std::pair<std::string, std::int64_t>, std::vector<std::size_t>> by_slot;
  // A thousand lessons name five days: each spelling's key once.
  std::map<std::string, std::string, std::less<>> day_key_of;
  for (std::size_t i = 0; i < lessons.size(); ++i) {
    by_card[lessons[i].card.id].push_back(i);
    by_placement.emplace(lessons[i].placement.id, i);
    const std::string& spelled = lessons[i].placement.day;
    auto key = day_key_of.find(spelled);
    // Slots are filed under the canonical day, the form that the day of a conflict key is brought
    // to below, so differing spellings of a day still meet.
    if (key == day_key_of.end()) key = day_key_of.emplace(spelled, canonical(spelled)).first;
    by_slot[{key->second, lessons[i].placement.period}].push_back(i);
  }
  std::set<std::string> day_keys;
  for (const std::string& day : days) day_keys.insert(canonical(day));
  const std::vector<std::string_view> week_keys = _week_keys(_canonical_week_type(week_type));

  std::unordered_map<std::int64_t, std::vector<std::string>> out;  // placement id -> titles
  const auto attach = [&](std::size_t i, const std::string& title) {
    out[lessons[i].placement.id].push_back(title);
  };
  for (const TimetableConflict& conflict : rows<TimetableConflict>(session, query)) {
    // A conflict naming a card marks each shown placement of that card. If it names a placement as
    // well, the same lesson can receive the title twice; sort_titles removes the repeat at the
    // end.
    if (conflict.lesson_card_id) {
      if (const auto found = by_card.find(*conflict.lesson_card_id); found != by_card.end())
        for (const std::size_t i : found->second) attach(i, conflict.title);
    }
    if (conflict.placement_id) {
      if (const auto found = by_placement.find(*conflict.placement_id); found != by_placement.end())
        attach(found->second, conflict.title);
    }
    // The slot key is a last resort: a conflict tied to a card or placement stays with that, even
    // when it matched no shown lesson, and does not spread over its slot.
    if (conflict.lesson_card_id || conflict.placement_id || !conflict.related_key) continue;
    const std::vector<std::string_view> parts = split_pipes(*conflict.related_key);
    std::int64_t period = 0;
    // Parts after the third are ignored. A key with fewer than three parts or a period that is not
    // a number is skipped without an error.
    if (parts.size() < 3 || !is_whole_number(parts[2], period)) continue;
    if (std::find(periods.begin(), periods.end(), period) == periods.end()) continue;
    if (std::find(week_keys.begin(), week_keys.end(), parts[0]) == week_keys.end()) continue;
    const std::string day = canonical(parts[1]);
    if (!day_keys.contains(day)) continue;
    if (const auto found = by_slot.find({day, period}); found != by_slot.end())
      for (const std::size_t i : found->second) attach(i, conflict.title);
  }
  for (auto& [placement_id, titles] : out) sort_titles(titles);
  return out;
}

std::optional<std::int64_t> _lesson_target_id(const PlacedLesson& lesson) {
  return lesson.card.schedule_target_id ? lesson.card.schedule_target_id
                                        : lesson.placement.schedule_target_id;
}

std::string _overview_target_name(const PlacedLesson& lesson, const OverviewTargets& targets) {
  if (const std::optional<std::int64_t> id = _lesson_target_id(lesson)) {
    // An id that is not among the loaded targets falls through to the name the card itself gives.
    if (const auto found = targets.by_id.find(*id); found != targets.by_id.end())
      return found->second->kreta_name;
  }
  std::string name = lesson_target_name(&lesson.card);
  if (!name.empty()) return name;
  return std::string(OVERVIEW_NO_TARGET_NAME);
}

// Leaves the projection fields, row_id and full_label empty, because they depend on the row or the
// mode; the caller fills them for each row the lesson appears in.
OverviewItemFacts _overview_item_facts(const PlacedLesson& lesson, const OverviewTargets& targets,
                                       const std::vector<std::string>& conflict_titles,
                                       std::string_view no_room) {
  const TimetableLessonCard& card = lesson.card;
  const TimetablePlacement& placement = lesson.placement;
  OverviewItemFacts facts;
  facts.card_id = card.id;
  facts.placement_id = placement.id;
  // This is the card's id alone. The name and the class rows also accept the placement's target,
  // so target_id can be empty while target_name is found.
  facts.target_id = card.schedule_target_id;
  facts.day_key = placement.day;
  facts.period_id = placement.period;
  const std::string room = cleaned_room(placement.room_name);
  if (!room.empty()) facts.room_id = name_key(room);
  facts.teacher_id = card.teacher_id;
  facts.teacher_name = card.teacher_name;
  facts.subject_name = card.subject_name;
  facts.target_name = _overview_target_name(lesson, targets);
  facts.room_name = room;
  facts.room_status = room.empty() ? std::string(no_room) : room;
  facts.week_type = _effective_card_week_type(card, &placement);
  const bool alternating = card.frequency == "alternating_week";
  facts.is_half = card.weekly_weight < 1.0 || alternating;
  // Trimmed and lower-cased before the comparison, so " A " counts as a valid assignment.
  const std::string assignment = lower_case(trim_space(card.week_assignment));
  facts.ab_warning = alternating && assignment != "a" && assignment != "b";
  facts.missing_room = room.empty();
  facts.conflict_titles = conflict_titles;
  facts.is_conflict = !conflict_titles.empty();
  facts.validity_start = placement.validity_start.value_or("");
  facts.validity_end = placement.validity_end.value_or("");
  facts.validity_label = facts.validity_start;
  // The dash appears between two filled sides: start S and end E give "S – E", a lone end gives
  // "E", a lone start stays "S".
  if (!facts.validity_end.empty())
    facts.validity_label += (facts.validity_label.empty() ? "" : " – ") + facts.validity_end;
  return facts;
}

// The named modes yield at most one key, class mode possibly several. A lesson without a teacher
// or subject belongs to no row in that mode, whereas one without a room goes to the missing-room
// row.
std::vector<std::string> _lesson_row_keys(std::string_view mode, const PlacedLesson& lesson,
                                          const ClassRows& class_rows) {
  if (mode == "teacher") {
    const std::string teacher = cleaned_text(lesson.card.teacher_name);
    if (teacher.empty()) return {};
    return {"teacher:" + name_key(teacher)};
  }
  if (mode == "room") {
    const std::string room = cleaned_room(lesson.placement.room_name);
    if (room.empty()) return {std::string(OVERVIEW_MISSING_ROOM_KEY)};
    return {"room:" + name_key(room)};
  }
  if (mode == "subject") {
    const std::string subject = cleaned_text(lesson.card.subject_name);
    if (subject.empty()) return {};
    return {"subject:" + name_key(subject)};
  }
  const std::optional<std::int64_t> target = _lesson_target_id(lesson);
  if (!target) return {};
  const auto found = class_rows.keys_by_target.find(*target);
  if (found == class_rows.keys_by_target.end()) return {};
  return found->second;
}

// The separator is written once `out` has text, so empty parts leave no stray separators: "", "a",
// "", "b" joined by ", " give "a, b".
std::string _join_nonempty(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out.append(separator);
    out += part;
  }
  return out;
}

// Expects a name already cleaned, as _distinct_overview_names returns it, and shows it unchanged.
// The prefix must be the one _lesson_row_keys uses for the mode, or the row will receive no
// lessons.
OverviewRow _named_overview_row(std::string_view prefix, const std::string& name,
                                std::string_view editor_view) {
  OverviewRow row;
  row.key = std::string(prefix) + name_key(name);
  row.name = name;
  row.editor_view = std::string(editor_view);
  row.editor_name = editor_view.empty() ? "" : name;
  row.search_key = name_key(name);
  return row;
}

}  // namespace dorvas
