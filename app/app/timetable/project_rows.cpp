#include "app/app/timetable/project_rows.h"

#include <algorithm>
#include <set>

#include "app/db/id_chunks.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/timetable/vocabulary/target_labels.h"

namespace dorvas::timetable_pages {

template <class RowType>
std::vector<RowType> project_rows(Session& session, std::optional<std::int64_t> project_id) {
  Query query(*find_table(row_mapping<RowType>().table));
  if (project_id) {
    query.where_eq("workspace_id", *project_id);
  } else {
    query.where_null("workspace_id");
  }
  query.order_by("id");
  std::vector<RowType> out;
  for (const Row& row : session.select(query)) out.push_back(from_row<RowType>(row.values()));
  return out;
}

template std::vector<TimetableLessonCard> project_rows(Session&, std::optional<std::int64_t>);
template std::vector<TimetablePlacement> project_rows(Session&, std::optional<std::int64_t>);
template std::vector<TimetableTeachingAssignment> project_rows(Session&, std::optional<std::int64_t>);
template std::vector<ScheduleTarget> project_rows(Session&, std::optional<std::int64_t>);
template std::vector<ScheduleTargetClassLink> project_rows(Session&, std::optional<std::int64_t>);
template std::vector<ParallelBlock> project_rows(Session&, std::optional<std::int64_t>);
template std::vector<ParallelBlockItem> project_rows(Session&, std::optional<std::int64_t>);
template std::vector<TimetableConflict> project_rows(Session&, std::optional<std::int64_t>);

namespace {

template <class Map>
auto find_in(const Map& map, std::optional<std::int64_t> id) -> typename Map::mapped_type {
  if (!id) return nullptr;
  const auto found = map.find(*id);
  return found == map.end() ? nullptr : found->second;
}

}  // namespace

const TimetableLessonCard* ProjectRows::card(std::optional<std::int64_t> id) const {
  return find_in(card_by_id, id);
}
const TimetablePlacement* ProjectRows::placement(std::optional<std::int64_t> id) const {
  return find_in(placement_by_id, id);
}
const ScheduleTarget* ProjectRows::target(std::optional<std::int64_t> id) const {
  return find_in(target_by_id, id);
}

const ScheduleTarget* ProjectRows::any_target(std::optional<std::int64_t> id) const {
  if (const ScheduleTarget* own = target(id)) return own;
  if (!id) return nullptr;
  const auto found = foreign_targets.find(*id);
  return found == foreign_targets.end() ? nullptr : &found->second;
}

std::optional<std::int64_t> ProjectRows::placement_target_id(const TimetablePlacement& placement) const {
  if (placement.schedule_target_id) return placement.schedule_target_id;
  if (const TimetableLessonCard* owner = card(placement.lesson_card_id)) return owner->schedule_target_id;
  return std::nullopt;
}

std::optional<std::int64_t> ProjectRows::class_target_of(const TimetableLessonCard* owner) const {
  if (owner == nullptr || !owner->schedule_target_id) return std::nullopt;
  const ScheduleTarget* own = target(owner->schedule_target_id);
  if (own == nullptr) return std::nullopt;
  if (own->target_type == "class") return own->id;
  const auto found = linked_class_ids.find(own->id);
  if (found == linked_class_ids.end() || found->second.empty()) return std::nullopt;
  return found->second.front();
}

ProjectRows load_project_rows(Session& session, std::optional<std::int64_t> project_id) {
  ProjectRows rows;
  rows.project_id = project_id;
  rows.cards = project_rows<TimetableLessonCard>(session, project_id);
  rows.placements = project_rows<TimetablePlacement>(session, project_id);
  rows.assignments = project_rows<TimetableTeachingAssignment>(session, project_id);
  rows.targets = project_rows<ScheduleTarget>(session, project_id);
  rows.links = project_rows<ScheduleTargetClassLink>(session, project_id);
  rows.blocks = project_rows<ParallelBlock>(session, project_id);
  rows.block_items = project_rows<ParallelBlockItem>(session, project_id);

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
  std::unordered_map<std::int64_t, std::set<std::int64_t>> linked;
  for (const ScheduleTargetClassLink& link : rows.links)
    linked[link.schedule_target_id].insert(link.class_target_id);
  for (auto& [target, classes] : linked) rows.linked_class_ids[target].assign(classes.begin(), classes.end());

  std::set<std::int64_t> foreign;
  for (const TimetableLessonCard& card : rows.cards) {
    if (card.schedule_target_id && !rows.target_by_id.contains(*card.schedule_target_id))
      foreign.insert(*card.schedule_target_id);
  }
  if (!foreign.empty()) {
    for_each_id_chunk(std::vector<std::int64_t>(foreign.begin(), foreign.end()),
                      [&](std::vector<Value> chunk) {
                        Query query(*find_table(row_mapping<ScheduleTarget>().table));
                        query.where_in("id", std::move(chunk));
                        for (const Row& row : session.select(query)) {
                          ScheduleTarget target = from_row<ScheduleTarget>(row.values());
                          const std::int64_t id = target.id;
                          rows.foreign_targets.emplace(id, std::move(target));
                        }
                      });
  }
  return rows;
}

std::string card_target_label(const ProjectRows& rows, const TimetableLessonCard* card) {
  if (card == nullptr) return "";
  if (const ScheduleTarget* target = rows.any_target(card->schedule_target_id)) return target->kreta_name;
  return lesson_target_name(card);
}

std::string card_display_name(const ProjectRows& rows, const TimetableLessonCard* card) {
  if (card == nullptr) return "Ismeretlen órakártya";
  const std::string label = card_target_label(rows, card);
  return label.empty() ? card->subject_name : card->subject_name + " - " + label;
}

}  // namespace dorvas::timetable_pages
