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
//                     (a key holding more than MAX_SLOT_LESSONS lessons: week|day|period|value|placement id,
//                     one row per lesson)
//   student           {"card_ids": [a, b], "day": "...", "period": 3, "placement_ids": [p, q], "week": "A"}
//   class view        the same with "class_target_id" and every lesson of the slot
//   parent, hours, block   the decimal id of the group target, assignment or block
//
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/services/timetable/conflicts/conflict_snapshot.h"

namespace dorvas {

TimetableConflictResult compute_timetable_conflicts(const TimetableConflictSnapshot& snapshot);

// The most lessons of one teacher, one class or group, or one room that one slot (a day and period of one
// week) of an imported timetable may hold. A real timetable has one, a few where groups share a teacher or
// a room, or where lessons follow each other within the year; a file beyond this is no school's, and its
// collisions, which grow with the square of the lessons sharing a slot, are refused with it.
inline constexpr std::size_t MAX_SLOT_LESSONS = 20;

// The refusal of a snapshot with a slot holding more than MAX_SLOT_LESSONS lessons of one teacher, one
// target or one room (the values the collisions compare, reads only cards, placements and targets), naming
// the first such slot, what it is crowded with and how many lessons it holds; none when every slot is
// within the bound. The computation itself stays linear beyond the bound (see collisions in the .cpp).
std::optional<std::string> crowded_slot_refusal(const TimetableConflictSnapshot& snapshot);

// One computation's rows and findings, each with its place in the order and the unit of work it came
// from: a card (its checks and findings), a placement (its room), a slot (the collisions and overlaps of
// the lessons sharing a day and period), a teaching assignment (its hours) or a parallel block. An edit
// changes a few cards and placements, so the rows of every other unit stay as they were; the next
// computation works out only the units the change touches and merges them in by place.
struct ConflictMemo {
  struct Place {
    std::array<std::int64_t, 5> order{};  // section, up to three keys, the row's number in its unit
    std::int64_t unit = 0;                // card, placement, assignment or block id
    std::string day;                      // the slot of the slot steps
    std::int64_t period = 0;
    std::string week;  // the week key of a student collision's slot
  };
  std::vector<Place> row_places;  // parallel to `rows`
  std::vector<ConflictRow> rows;
  std::vector<std::optional<std::string>> group_keys;  // parallel to `rows`: issue_group_key
  std::vector<Place> finding_places;                   // parallel to `findings`
  std::vector<TimetableConflictFinding> findings;
  std::size_t cards = 0;  // the snapshot's counts, a check that a memo goes with its snapshot
  std::size_t placements = 0;
  // Every target's members (sorted, distinct, numbered by education id, else student id), which the
  // student collisions compare: an edit leaves the memberships as they were, so the next computation
  // takes them from here instead of going through every membership of the school. None: not kept.
  std::shared_ptr<const std::unordered_map<std::int64_t, std::vector<int>>> members;
};

struct KeptConflictResult {
  TimetableConflictResult result;
  std::shared_ptr<const ConflictMemo> memo;  // none when the snapshot's rows are not in id order
};

// What an edit changed between two states of one project (nothing but cards and placements): the ids
// it wrote and those rows as they were before.
struct ConflictChange {
  std::vector<std::int64_t> card_ids;                 // cards updated
  std::vector<std::int64_t> placement_ids;            // placements inserted, updated or deleted
  std::vector<TimetableLessonCard> cards_before;      // the updated cards as they were
  std::vector<TimetablePlacement> placements_before;  // the updated and deleted placements as they were
};

// compute_timetable_conflicts with the memo of its result.
KeptConflictResult compute_kept_timetable_conflicts(const TimetableConflictSnapshot& snapshot);

// The result compute_timetable_conflicts gives for `after`, from `before`, the memo of the state
// `change` was made to, working out only the units the change touches: the changed cards' checks, the
// changed placements' rooms, every slot a changed lesson left or entered, the hours of their
// assignments and the parallel blocks of their targets. Exactly the rows and findings, in the order, of
// the whole computation.
KeptConflictResult update_timetable_conflicts(const ConflictMemo& before,
                                              const TimetableConflictSnapshot& after,
                                              const ConflictChange& change);

// The memo of update_timetable_conflicts alone, whose rows and findings are that result's: a commit
// writes them from the memo it keeps rather than from a copy. None when `after`'s rows are not in id
// order (no memo can be kept; compute_kept_timetable_conflicts then gives the result).
std::shared_ptr<const ConflictMemo> update_conflict_memo(const ConflictMemo& before,
                                                         const TimetableConflictSnapshot& after,
                                                         const ConflictChange& change);

// How update_conflict_memo's rows differ from those of the memo it was given, for a writer that stored
// the rows before: which rows stayed as they were, and the others as they stood before. Only the rows of
// the units the change touches are ever compared, so a writer need not compare the whole lists.
struct ConflictMemoChange {
  std::size_t rows_before = 0;  // the count of rows before
  // (index before, index after) of the rows that stayed as they were, ascending in both.
  std::vector<std::pair<std::size_t, std::size_t>> unchanged;
  // Every row before that is not among `unchanged`, by its index before, ascending.
  std::vector<std::pair<std::size_t, ConflictRow>> replaced;
  bool findings_same = false;  // the findings after are those before, in their order
};

// update_conflict_memo taking over `before`: when nothing else holds it, its rows are moved into the new
// memo rather than copied (it is left empty), so an edit costs what its units hold, not the project's
// rows. `diff`, when given, is filled with how the rows differ.
std::shared_ptr<const ConflictMemo> update_conflict_memo(std::shared_ptr<const ConflictMemo>&& before,
                                                         const TimetableConflictSnapshot& after,
                                                         const ConflictChange& change,
                                                         ConflictMemoChange* diff = nullptr);

// The rows of compute_timetable_conflicts that compare lessons sharing a slot (teacher, target and room
// collisions, student collisions, class-view overlaps) for every slot (day and period) in which one of
// `card_ids` is placed, in the order and with the texts and keys the whole computation gives them; the
// rows of other slots and of the other steps are left out. Every row that names a placement of one of
// the cards is among them, which is all an edit preview's warnings read, at a fraction of the cost.
std::vector<ConflictRow> compute_slot_collisions(const TimetableConflictSnapshot& snapshot,
                                                 const std::vector<std::int64_t>& card_ids);

// The rows of compute_slot_collisions that come from comparing a lesson of `card_ids` with the others
// of its slot (both sides' rows; of a class-view overlap every row of a slot that holds one), in their
// order: among them every row naming a lesson of the cards, which is what an edit preview reads, without
// comparing the slot's other lessons with each other, whose pairs grow with the square of the classes.
std::vector<ConflictRow> compute_card_collisions(const TimetableConflictSnapshot& snapshot,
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
