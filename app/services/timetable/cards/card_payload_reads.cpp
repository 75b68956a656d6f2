/*
 * Loads the rows behind card payloads in bulk and hands them back keyed by id or by card. The
 * lookups by id ignore the project, while the placement and clash reads confine their query to one
 * project or to the rows of none. Because ids may be asked for in several chunks, nothing relies
 * on the order in which rows arrive: the lowest placement is found by comparing, and the clashes
 * are sorted at the end.
 */
#include "app/services/timetable/cards/card_payload_reads.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "app/db/tables.h"
#include "app/db/typed_rows.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

// A query over `RowType`'s table confined to the project's rows, or to the rows of no project.
template <class RowType>
Query in_project_or_none(std::optional<std::int64_t> project_id) {
  // Without a project the query asks for a null workspace_id instead of dropping the condition, so
  // rows that belong to a project stay out.
  Query query(table_of<RowType>());
  if (project_id) {
    query.where_eq("workspace_id", *project_id);
  } else {
    query.where_null("workspace_id");
  }
  return query;
}

// The ids are taken by value because they are sorted and made distinct here; the caller's list
// keeps its order and may hold repeats.
template <class RowType>
std::unordered_map<std::int64_t, RowType> keyed_by_id(Session& session, std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::unordered_map<std::int64_t, RowType> out;
  for (RowType& row : rows_as_where_in<RowType>(session, Query(table_of<RowType>()), "id", ids)) {
    const std::int64_t id = row.id;
    out.emplace(id, std::move(row));
  }
  return out;
}

}  // namespace

std::optional<ScheduleTarget> stored_schedule_target(Session& session, std::int64_t id) {
  Query query(table_of<ScheduleTarget>());
  query.where_eq("id", id).limit(1);
  std::vector<ScheduleTarget> found = rows_as<ScheduleTarget>(session, query);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::unordered_map<std::int64_t, TimetableLessonCard> lesson_cards_by_id(Session& session,
                                                                         std::vector<std::int64_t> ids) {
  return keyed_by_id<TimetableLessonCard>(session, std::move(ids));
}

std::unordered_map<std::int64_t, TimetablePlacement> placements_by_id(Session& session,
                                                                      std::vector<std::int64_t> ids) {
  return keyed_by_id<TimetablePlacement>(session, std::move(ids));
}

// The query sets no order, so the lowest id is kept by comparison: placements 12, 7 and 9 of one
// card leave 7, whatever their order.
std::unordered_map<std::int64_t, TimetablePlacement> first_card_placements(
    Session& session, const std::vector<std::int64_t>& card_ids, std::optional<std::int64_t> project_id) {
  std::unordered_map<std::int64_t, TimetablePlacement> out;
  for (TimetablePlacement& placement : rows_as_where_in<TimetablePlacement>(
           session, in_project_or_none<TimetablePlacement>(project_id), "lesson_card_id", card_ids)) {
    const auto [at, added] = out.try_emplace(placement.lesson_card_id, placement);
    if (!added && placement.id < at->second.id) at->second = std::move(placement);
  }
  return out;
}

std::unordered_map<std::int64_t, std::vector<TimetableConflict>> card_clash_rows(
    Session& session, const std::vector<std::int64_t>& card_ids, std::optional<std::int64_t> project_id) {
  Query query = in_project_or_none<TimetableConflict>(project_id);
  std::vector<Value> types;
  for (const std::string_view type : OVERVIEW_ACTUAL_CONFLICT_TYPES) types.emplace_back(std::string(type));
  query.where_in("conflict_type", std::move(types));
  std::unordered_map<std::int64_t, std::vector<TimetableConflict>> out;
  // A few cards among the project's conflicts: found through the card column's index.
  for_each_id_chunk(card_ids, [&](std::vector<Value> chunk) {
    // Each chunk extends its own copy of the base query; on a shared one the id conditions of
    // earlier chunks would remain.
    Query part = query;
    part.where(
        timetable_tables::ids_where_in(table_of<TimetableConflict>(), "lesson_card_id", std::move(chunk)));
    for (TimetableConflict& clash : rows_as<TimetableConflict>(session, part)) {
      // The rows were selected by this column, so it holds a value. It is read before the row is
      // moved away.
      const std::int64_t card_id = *clash.lesson_card_id;
      out[card_id].push_back(std::move(clash));
    }
  });
  // A card's rows come without a set order, so the ascending ids promised to callers are made
  // here.
  for (auto& [card_id, clashes] : out) {
    std::sort(clashes.begin(), clashes.end(),
              [](const TimetableConflict& a, const TimetableConflict& b) { return a.id < b.id; });
  }
  return out;
}

}  // namespace dorvas
