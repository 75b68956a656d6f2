#pragma once
// The reads behind the lesson-card payloads of the editor's answers (app/app/timetable/lesson_card_payloads):
// rows by id, the first placement of each card and the stored clashes of each card, each one query per chunk
// of ids whatever the number of cards. "In the project" means the given project's rows, or without one the
// rows that belong to no project. Reads only. Threads: like the session.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

// The stored target `id` of any project, or none.
std::optional<ScheduleTarget> stored_schedule_target(Session& session, std::int64_t id);

// The cards and placements of the ids given, of any project, each id read once; ids without a row are
// absent.
std::unordered_map<std::int64_t, TimetableLessonCard> lesson_cards_by_id(Session& session,
                                                                         std::vector<std::int64_t> ids);
std::unordered_map<std::int64_t, TimetablePlacement> placements_by_id(Session& session,
                                                                      std::vector<std::int64_t> ids);

// Card id -> the card's placement with the lowest id in the project, for the cards that have one.
std::unordered_map<std::int64_t, TimetablePlacement> first_card_placements(
    Session& session, const std::vector<std::int64_t>& card_ids, std::optional<std::int64_t> project_id);

// Card id -> the card's stored clash rows in the project (the types of OVERVIEW_ACTUAL_CONFLICT_TYPES, of
// every placement), ascending id; cards without one are absent.
std::unordered_map<std::int64_t, std::vector<TimetableConflict>> card_clash_rows(
    Session& session, const std::vector<std::int64_t>& card_ids, std::optional<std::int64_t> project_id);

}  // namespace dorvas
