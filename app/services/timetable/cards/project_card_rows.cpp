/*
 * Loads the timetable rows of one project into lists and builds id lookups over them, so that page
 * builders can follow references without queries. load_project_rows fills the lists first, then
 * the maps that point into them, and last the targets of other projects that cards name. The
 * accessors answer null or nothing for a missing or unknown id, so callers can chain optional ids.
 * The lists must not grow, shrink or be reordered once the maps exist, because the maps hold plain
 * pointers to their elements.
 */
#include "app/services/timetable/cards/project_card_rows.h"

#include <set>
#include <utility>

#include "app/db/tables.h"
#include "app/db/typed_rows.h"
#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas {
namespace {

// The project's rows, or without a project those that belong to none, ascending id.
template <class RowType>
std::vector<RowType> rows_of_project(Session& session, std::optional<std::int64_t> project_id) {
  if (project_id) return timetable_tables::project_rows<RowType>(session, *project_id);
  Query query(table_of<RowType>());
  query.where_null("workspace_id").order_by("id");
  return timetable_tables::rows<RowType>(session, query);
}

// For maps whose values are pointers: the result is the stored pointer itself, and an absent id
// and an unknown one both give null.
template <class Map>
auto pointer_in(const Map& map, std::optional<std::int64_t> id) -> typename Map::mapped_type {
  if (!id) return nullptr;
  const auto found = map.find(*id);
  return found == map.end() ? nullptr : found->second;
}

}  // namespace

const TimetableLessonCard* ProjectRows::card(std::optional<std::int64_t> id) const {
  return pointer_in(card_by_id, id);
}
const TimetablePlacement* ProjectRows::placement(std::optional<std::int64_t> id) const {
  return pointer_in(placement_by_id, id);
}
const ScheduleTarget* ProjectRows::target(std::optional<std::int64_t> id) const {
  return pointer_in(target_by_id, id);
}

const ScheduleTarget* ProjectRows::any_target(std::optional<std::int64_t> id) const {
  // The project's own target wins. `foreign_targets` holds just the ids found on cards, so a
  // foreign target named only by a placement is not found.
  if (const ScheduleTarget* own = target(id)) return own;
  if (!id) return nullptr;
  const auto found = foreign_targets.find(*id);
  return found == foreign_targets.end() ? nullptr : &found->second;
}

std::optional<std::int64_t> ProjectRows::placement_target_id(const TimetablePlacement& placement) const {
  if (placement.schedule_target_id) return placement.schedule_target_id;
  // A card that is not among the loaded rows gives no target, the same answer as a card without
  // one.
  if (const TimetableLessonCard* owner = card(placement.lesson_card_id)) return owner->schedule_target_id;
  return std::nullopt;
}

std::optional<std::int64_t> ProjectRows::class_target_of(const TimetableLessonCard* owner) const {
  if (owner == nullptr || !owner->schedule_target_id) return std::nullopt;
  // Looks among the project's targets only, so a card that names another project's target has no
  // class to link to.
  const ScheduleTarget* own = target(owner->schedule_target_id);
  if (own == nullptr) return std::nullopt;
  if (own->target_type == "class") return own->id;
  const auto found = linked_class_ids.find(own->id);
  if (found == linked_class_ids.end() || found->second.empty()) return std::nullopt;
  // The list is ascending, so this is the lowest id: links to 12, 9 and 12 are stored as 9, 12 and
  // give 9.
  return found->second.front();
}

ProjectRows load_project_rows(Session& session, std::optional<std::int64_t> project_id) {
  ProjectRows rows;
  rows.project_id = project_id;
  rows.cards = rows_of_project<TimetableLessonCard>(session, project_id);
  rows.placements = rows_of_project<TimetablePlacement>(session, project_id);
  rows.assignments = rows_of_project<TimetableTeachingAssignment>(session, project_id);
  rows.targets = rows_of_project<ScheduleTarget>(session, project_id);
  rows.links = rows_of_project<ScheduleTargetClassLink>(session, project_id);
  rows.blocks = rows_of_project<ParallelBlock>(session, project_id);
  rows.block_items = rows_of_project<ParallelBlockItem>(session, project_id);

  // Pointers are taken only now that every list is complete. They survive returning `rows`,
  // because moving a vector hands over its buffer and leaves the elements where they are.
  for (const TimetableLessonCard& card : rows.cards) rows.card_by_id.emplace(card.id, &card);
  for (const TimetablePlacement& placement : rows.placements) {
    rows.placement_by_id.emplace(placement.id, &placement);
    rows.placements_by_card[placement.lesson_card_id].push_back(&placement);
  }
  for (const TimetableTeachingAssignment& assignment : rows.assignments)
    rows.assignment_by_id.emplace(assignment.id, &assignment);
  for (const TimetableLessonCard& card : rows.cards) {
    if (card.assignment_id) rows.cards_by_assignment[*card.assignment_id].push_back(&card);
  }
  for (const ScheduleTarget& target : rows.targets) rows.target_by_id.emplace(target.id, &target);
  // The set drops repeated links to one class and sorts the ids, which class_target_of relies on
  // when it takes the first.
  std::unordered_map<std::int64_t, std::set<std::int64_t>> linked;
  for (const ScheduleTargetClassLink& link : rows.links)
    linked[link.schedule_target_id].insert(link.class_target_id);
  for (auto& [target, classes] : linked) rows.linked_class_ids[target].assign(classes.begin(), classes.end());

  // Collected after `target_by_id` is filled, since an id counts as foreign when it is missing
  // there. The set asks for each id once, however many cards name it.
  std::set<std::int64_t> foreign;
  for (const TimetableLessonCard& card : rows.cards) {
    if (card.schedule_target_id && !rows.target_by_id.contains(*card.schedule_target_id))
      foreign.insert(*card.schedule_target_id);
  }
  for (ScheduleTarget& target :
       rows_as_where_in<ScheduleTarget>(session, Query(table_of<ScheduleTarget>()), "id",
                                        std::vector<std::int64_t>(foreign.begin(), foreign.end()))) {
    const std::int64_t id = target.id;
    rows.foreign_targets.emplace(id, std::move(target));
  }
  return rows;
}

}  // namespace dorvas
