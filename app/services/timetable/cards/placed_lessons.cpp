/*
 * Reads the placements and cards behind one weekly view and narrows them step by step.
 * placed_lessons confines the placement query to the project, and for a class name that resolves
 * to targets also to those targets. _load_lessons joins the cards in memory and applies the week
 * and date filter, then the name test runs on each lesson. With a view date, the survivors pass
 * through _collapse_validity_segments, which groups them by _placement_identity and sets a new
 * order; without one, the query's order stands. The last two functions build the text keys of
 * cells and lessons.
 */
#include "app/services/timetable/cards/placed_lessons.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/week_filter.h"
#include "app/services/timetable/vocabulary/name_spellings.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_labels.h"
#include "app/services/timetable/vocabulary/validity.h"

namespace dorvas {

using timetable_tables::rows;

// Fields left out here, such as the placement id and its validity, may differ between segments of
// one lesson. Adding a field splits lessons that now collapse; removing one merges lessons that
// are now separate.
PlacementIdentity _placement_identity(const PlacedLesson& lesson) {
  const TimetableLessonCard& card = lesson.card;
  const TimetablePlacement& placement = lesson.placement;
  PlacementIdentity identity;
  // Card 17 without a series gives "card:17", so its placements can still be grouped with each
  // other.
  identity.series = card.series_id ? *card.series_id : "card:" + std::to_string(card.id);
  identity.week_type = _effective_card_week_type(card, &placement);
  identity.day = placement.day;
  identity.period = placement.period;
  identity.target_id = card.schedule_target_id ? card.schedule_target_id : placement.schedule_target_id;
  // The name is filled only when neither id exists, so lessons with a target id are told apart by
  // the id and not by a label.
  if (!identity.target_id) identity.target_name = lesson_target_name(&card);
  identity.subject_name = card.subject_name;
  identity.teacher_name = card.teacher_name;
  identity.room_name = placement.room_name.value_or("");
  return identity;
}

// Taken by value because the chosen lessons are moved out at the end. Until then the work is done
// on indexes and small sort records, so the large structs are not shuffled by the sort.
std::vector<PlacedLesson> _collapse_validity_segments(std::vector<PlacedLesson> lessons) {
  std::map<PlacementIdentity, std::size_t> kept;  // identity -> index into `lessons`
  // Each segment's start is read once: a start text is parsed, and a segment is ranked more than once.
  std::vector<std::pair<Date, std::int64_t>> ranks;
  ranks.reserve(lessons.size());
  for (const PlacedLesson& lesson : lessons)
    ranks.emplace_back(_validity_interval(lesson.placement).start, lesson.placement.id);
  for (std::size_t i = 0; i < lessons.size(); ++i) {
    auto [it, inserted] = kept.try_emplace(_placement_identity(lessons[i]), i);
    // try_emplace leaves an existing entry alone, so a later segment must replace it here. Starts
    // of 1 September (id 5) and 1 January after it (id 9) keep id 9; with equal starts the higher
    // placement id wins.
    if (!inserted && ranks[it->second] < ranks[i]) it->second = i;
  }
  // A school has a few hundred teacher and subject names over its thousand lessons, and a sort key is
  // costly to make (normalised, case-folded, ranked): one key per distinct name, compared by pointer.
  HungarianKeys name_keys;
  // The pointers stay in `order` until the sort is done, so `name_keys` must outlive it and keep
  // its keys in place while further names are added.
  const auto key_of = [&](const std::string& name) { return &name_keys.of(name); };
  // `day` points into `lessons`, so no lesson may be moved before the sort has finished.
  struct Keyed {
    const std::string* day;
    std::int64_t period;
    const HungarianSortKey* teacher;
    const HungarianSortKey* subject;
    std::int64_t id;
    std::size_t index;
  };
  std::vector<Keyed> order;
  order.reserve(kept.size());
  for (const auto& [identity, i] : kept) {
    const PlacedLesson& lesson = lessons[i];
    order.push_back({&lesson.placement.day, lesson.placement.period, key_of(lesson.card.teacher_name),
                     key_of(lesson.card.subject_name), lesson.placement.id, i});
  }
  // The pointers are dereferenced so that texts and keys are compared, not addresses. The
  // placement id comes last to settle ties, which makes the result independent of the map's order.
  std::sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(*a.day, a.period, *a.teacher, *a.subject, a.id) <
           std::tie(*b.day, b.period, *b.teacher, *b.subject, b.id);
  });
  std::vector<PlacedLesson> out;
  out.reserve(order.size());
  // Each lesson has one identity and each identity keeps one index, so no lesson is moved from
  // twice.
  for (const Keyed& keyed : order) out.push_back(std::move(lessons[keyed.index]));
  return out;
}

std::optional<Date> overview_view_date(const Value& view_date) { return normalize_date(view_date); }

std::string overview_valid_on_text(const Value& view_date) {
  if (const std::optional<Date> date = overview_view_date(view_date)) return _display_date(*date);
  // Reached when the text could not be read as a date: the page echoes what was given, although no
  // date filter applies.
  if (const auto* text = std::get_if<std::string>(&view_date)) return *text;
  return "";
}

std::vector<PlacedLesson> _load_lessons(Session& session, const Query& placements,
                                        std::optional<std::int64_t> project_id, const LessonFilter& keep) {
  Query card_query(table_of<TimetableLessonCard>());
  // `placements` serves here as a subquery for the card ids and below as the query for the rows
  // themselves. The cards are confined to the project separately, so a placement whose card lies
  // elsewhere finds no card and is dropped.
  _workspace_where(card_query, project_id).where(Condition::in_query("id", placements, "lesson_card_id"));
  std::unordered_map<std::int64_t, TimetableLessonCard> cards;
  for (TimetableLessonCard& card : rows<TimetableLessonCard>(session, card_query)) {
    const std::int64_t id = card.id;
    cards.emplace(id, std::move(card));
  }
  std::vector<TimetablePlacement> found = rows<TimetablePlacement>(session, placements);
  std::vector<PlacedLesson> out;
  out.reserve(found.size());
  for (TimetablePlacement& placement : found) {
    const auto card = cards.find(placement.lesson_card_id);
    // An empty `keep` is tested first because calling an empty std::function throws.
    if (card == cards.end() || (keep && !keep(placement, card->second))) continue;
    // The placement is moved but the card is copied, since several placements may share one card.
    out.push_back({std::move(placement), card->second});
  }
  return out;
}

std::vector<PlacedLesson> placed_lessons(Session& session, std::string_view view, std::string_view name,
                                         std::string_view week_type, const Value& view_date,
                                         std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const std::optional<Date> date = overview_view_date(view_date);

  const bool class_view = view != "teacher" && view != "room" && view != "subject";
  // Empty means one of two things: the view is not a named class view, or the name resolved to no
  // target. The later steps therefore also test `class_view` and `name`.
  std::set<std::int64_t> visible;
  if (class_view && !name.empty()) visible = visible_target_ids_for_view(session, name, project);

  Query query(table_of<TimetablePlacement>());
  _workspace_where(query, project);
  if (!visible.empty()) {
    // A class's week is a few dozen of the project's lessons: only the placements of its targets (their
    // own, or their card's) are read, through the indexes of the two target columns;
    // shows_under_class_name below still decides each one.
    const std::vector<Value> ids = timetable_tables::id_values({visible.begin(), visible.end()});
    // This inner query is not tied to the project: the outer `query` already is, and _load_lessons
    // confines the cards.
    Query target_cards(table_of<TimetableLessonCard>());
    target_cards.where_in("schedule_target_id", ids).include_all_workspaces();
    Query of_targets(table_of<TimetablePlacement>());
    // Reads more than is shown. With visible target 3, a placement whose own target is 7 and whose
    // card's is 3 is read, then dropped by shows_under_class_name because its own target decides.
    of_targets.where(
        Condition::any_of({Condition::in("schedule_target_id", ids),
                           Condition::in_query("lesson_card_id", std::move(target_cards), "id")}));
    query.where(timetable_tables::ids_of(std::move(of_targets)));
  }
  query.order_by("day").order_by("period").order_by("id");
  std::vector<PlacedLesson> lessons = _load_lessons(
      session, query, project, [&](const TimetablePlacement& placement, const TimetableLessonCard& card) {
        return _matches_week_filter(_effective_card_week_type(card, &placement), week_type) &&
               _placement_valid_on(placement, date);
      });
  // KRÉTA names of the active targets, read only when a named class view found no target.
  std::optional<std::unordered_map<std::int64_t, std::string>> target_names;
  // Without a project `target_names` stays unset, and shows_under_class_name gets a null pointer
  // and compares labels.
  if (class_view && !name.empty() && visible.empty() && project) {
    target_names.emplace();
    for (const ScheduleTarget& target : active_schedule_targets(session, /*include_technical=*/true, project))
      target_names->emplace(target.id, target.kreta_name);
  }

  const SameNameAs same_name(name);
  const auto named = [&](const PlacedLesson& lesson) {
    if (name.empty()) return true;
    if (view == "room") return same_name(lesson.placement.room_name.value_or(""));
    if (view == "teacher") return same_name(lesson.card.teacher_name);
    if (view == "subject") return same_name(lesson.card.subject_name);
    return shows_under_class_name(lesson, name, visible, target_names ? &*target_names : nullptr);
  };

  std::vector<PlacedLesson> kept;
  for (PlacedLesson& lesson : lessons) {
    if (!named(lesson)) continue;
    kept.push_back(std::move(lesson));
  }
  // Only segments already valid on the date compete here. Without a date nothing collapses, so a
  // split lesson may appear once per segment.
  if (date) return _collapse_validity_segments(std::move(kept));
  return kept;
}

bool shows_under_class_name(const PlacedLesson& lesson, std::string_view name,
                            const std::set<std::int64_t>& visible,
                            const std::unordered_map<std::int64_t, std::string>* kreta_names) {
  // The two branches look up the target in opposite order: the placement's first when visible ids
  // exist, the card's first when names are compared. A lesson without either target never passes
  // the first branch.
  if (!visible.empty()) {
    const std::optional<std::int64_t> target = lesson.placement.schedule_target_id
                                                   ? lesson.placement.schedule_target_id
                                                   : lesson.card.schedule_target_id;
    return target && visible.contains(*target);
  }
  const std::optional<std::int64_t> target =
      lesson.card.schedule_target_id ? lesson.card.schedule_target_id : lesson.placement.schedule_target_id;
  if (target && kreta_names) {
    // A known name settles the matter: when it differs from `name`, the card's label is not tried.
    if (const auto found = kreta_names->find(*target); found != kreta_names->end())
      return found->second == name;
  }
  return lesson_target_name(&lesson.card) == name;
}

std::string overview_cell_identity(std::string_view mode, std::string_view row_key, std::string_view day,
                                   std::int64_t period) {
  // Only the day is brought to canonical form; mode and row key go in as given, so both sides of a
  // lookup must spell them alike.
  std::string out = "overview|";
  out.append(mode).append("|").append(row_key).append("|").append(canonical(day)).append("|");
  out += std::to_string(period);
  return out;
}

std::string overview_projection_identity(std::string_view mode, std::string_view row_key,
                                         std::string_view day, std::int64_t period,
                                         std::int64_t placement_id) {
  // The cell identity stays a prefix, and the placement id separates lessons that share one cell.
  return overview_cell_identity(mode, row_key, day, period) + "|placement:" + std::to_string(placement_id);
}

}  // namespace dorvas
