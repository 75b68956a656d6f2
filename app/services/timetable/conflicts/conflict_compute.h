#pragma once
// Conflict detection over a project snapshot: pure, writes nothing, so an edit preview can run it on a
// changed copy and get exactly the rows a real regeneration would write.
//
// Rows come in production order: per card (teacher, subject, target checks), per placement (room),
// collisions (teacher, then target, then room), weekly hours per assignment, parallel blocks, then either
// student collisions (when the project has any membership) or class-view overlaps.
//
// Key formats:
//   collisions        week|day|period|value|lower placement id|higher placement id
//   student           {"card_ids": [a, b], "day": "...", "period": 3, "placement_ids": [p, q], "week": "A"}
//   class view        the same with "class_target_id" and every lesson of the slot
//   parent, hours, block   the decimal id of the group target, assignment or block
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/timetable/conflicts/conflict_snapshot.h"

namespace dorvas {

TimetableConflictResult compute_timetable_conflicts(const TimetableConflictSnapshot& snapshot);

// The rows of compute_timetable_conflicts that compare lessons sharing a slot (teacher, target and room
// collisions, student collisions, class-view overlaps) for every slot (day and period) in which one of
// `card_ids` is placed, in the order and with the texts and keys the whole computation gives them; the
// rows of other slots and of the other steps are left out. Every row that names a placement of one of
// the cards is among them, which is all an edit preview's warnings read, at a fraction of the cost.
std::vector<ConflictRow> compute_slot_collisions(const TimetableConflictSnapshot& snapshot,
                                                 const std::vector<std::int64_t>& card_ids);

// `_parallel_shared_lesson_pair`: the two cards are one lesson taught jointly to two groups of a block —
// same block (set), different cards with different targets, the same teacher and subject (by id when both
// cards have one, else by canonical name, never empty), equal canonical week types of the placements,
// equal frequencies, weights and lengths within 0.001, and the same canonical room (two empty rooms are
// the same). Teacher and room collisions of such a pair are not reported.
bool _parallel_shared_lesson_pair(const TimetableLessonCard& left, const TimetableLessonCard& right,
                                  std::string_view left_week_type, std::string_view right_week_type,
                                  std::string_view left_room, std::string_view right_room);

// Hours in their shortest general form: "2", "1.5", "0".
std::string conflict_hours_text(double hours);

}  // namespace dorvas
