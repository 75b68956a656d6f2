#pragma once
// Everything conflict detection reads of one timetable project, held in memory, and what it produces.
//
// The snapshot is plain data: the loader (conflict_regeneration.h) fills it from the database in a fixed
// number of queries, and an edit preview may build or change one by hand before computing, so a
// placement may carry an id the database has not handed out (a provisional id, any whole number).
//
// The result is the conflict rows and timetable findings in the order they are written.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/core/value.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/targets/master_data.h"

namespace dorvas {

// An active teacher or room master row of the project itself (rows shared by the whole school year are
// not among them), with its name cleaned and case-folded once for the lookups by name.
struct ProjectMasterRow {
  std::int64_t id = 0;
  std::string name;
  std::string folded;  // case_fold(clean_text(name)); empty when nothing remains

  bool operator==(const ProjectMasterRow&) const = default;
};

struct ConflictMemo;  // conflict_compute.h

// What the conflict computation made of a snapshot's rows, kept with them for the computation after the
// next edit (update_timetable_conflicts). A cache: it takes no part in comparing snapshots. The edit
// engine sets it when it commits; a change of the rows that does not bring it up to date drops it.
struct KeptConflicts {
  std::shared_ptr<const ConflictMemo> memo;
  // When set, the database holds exactly the memo's rows under these ids (ascending, one per row, in the
  // rows' order) and its findings: what the commit that made the memo wrote.
  std::shared_ptr<const std::vector<std::int64_t>> stored_ids;
  // With stored_ids: the newest time stamp of those rows, the time of that write.
  std::optional<DateTime> stored_at;

  bool operator==(const KeptConflicts&) const { return true; }
};

// Where the placements of a snapshot stand, by their ids: built from its rows on demand (index_slots),
// brought up to date by apply_changes (edit_engine.h); any other change of the placements must drop it
// (reset), or it is taken for one only while the count of placements agrees (slot_index.h).
// (day text, period) pairs ordered by day bytes, then period, whatever string type holds the day.
struct SlotOrder {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    const int days = std::string_view(a.first).compare(std::string_view(b.first));
    return days != 0 ? days < 0 : a.second < b.second;
  }
};

struct ShownStateDigest;  // availability_map.cpp

// The keys the collisions file a lesson under (conflict_compute.cpp), as a card's collisions compare
// them before the slot's lessons are set up.
struct LessonKeys {
  std::string teacher;  // name_key of the card's teacher
  std::string room;     // name_key of the placement's room
  std::string target;   // the target value
};

struct SlotIndex {
  bool built = false;
  std::size_t placements = 0;  // the snapshot's count of placements it was built or brought up to date for
  // (day text, period) -> the ids of the placements there, ascending
  std::map<std::pair<std::string, std::int64_t>, std::vector<std::int64_t>, SlotOrder> by_slot;
  // card id -> the ids of its placements, ascending
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> by_card;
  // (day text, period) -> the digest of the state rows of the slot's placements (kept_slot_state_digest,
  // edit_simulation.h), worked out on first use, by readers of a const snapshot, and dropped for every
  // slot a change moves a placement into or out of or whose card it changes.
  mutable std::map<std::pair<std::string, std::int64_t>, std::string, SlotOrder> digests;
  // placement id -> its lesson's keys, worked out on first use and dropped with every change of the
  // placement or of its card.
  mutable std::unordered_map<std::int64_t, LessonKeys> lesson_keys;
  // Every target's members as the student collisions compare them (conflict_compute.cpp), worked out on
  // first use from `member_rows` memberships: edits never change memberships, and a snapshot whose count
  // of them differs works them out again.
  mutable std::shared_ptr<const std::unordered_map<std::int64_t, std::vector<int>>> members;
  mutable std::size_t member_rows = 0;
  // The availability map's digest of the placements it shows for one choice of days and periods, worked
  // out on first use; every change of a placement or a card drops it.
  mutable std::shared_ptr<const ShownStateDigest> shown_state;

  void reset() { *this = SlotIndex{}; }
  bool operator==(const SlotIndex&) const { return true; }
};

struct TimetableConflictSnapshot {
  std::optional<std::int64_t> project_id;
  std::vector<TimetableLessonCard> cards;      // id order
  std::vector<TimetablePlacement> placements;  // id order; those of other cards are skipped
  // How many of the project's placements the loader skipped because their card is not the project's:
  // while none were, `placements` is every placement of the project.
  std::int64_t placements_left_out = 0;
  std::vector<TimetableTeachingAssignment> assignments;  // id order
  std::vector<ScheduleTarget> targets;                   // every target of the project (any state)
  std::vector<ScheduleTargetClassLink> links;            // id order
  MasterSets master_sets;
  std::vector<ParallelBlock> blocks;           // id order
  std::vector<ParallelBlockItem> block_items;  // id order
  std::vector<TargetMembership> memberships;   // id order
  // For the edit engine, not the computation: the project's active teacher and room rows, id order
  // (none without a project).
  std::vector<ProjectMasterRow> project_teachers;
  std::vector<ProjectMasterRow> project_rooms;
  KeptConflicts kept_conflicts;

  // The placements by slot and by card, for the reads of an edit, which touch a few slots and cards
  // (slot_index.h). A cache: it takes no part in comparing snapshots.
  SlotIndex slot_index;

  // Whether `placements` is every placement of the project (the loader left none out).
  bool holds_every_placement() const { return placements_left_out == 0; }

  bool operator==(const TimetableConflictSnapshot&) const = default;
};

namespace conflict_severities {
inline constexpr std::string_view CRITICAL = "Kritikus";
inline constexpr std::string_view WARNING = "Figyelmeztetés";
}  // namespace conflict_severities

// One conflict row as `timetable_conflicts` stores it (without id, project, year and time).
struct ConflictRow {
  std::string severity;
  std::string conflict_type;
  std::string title;
  std::string description;
  std::optional<std::int64_t> lesson_card_id;
  std::optional<std::int64_t> placement_id;
  std::optional<std::string> related_key;

  bool operator==(const ConflictRow&) const = default;
};

// One timetable finding to file: entity type "timetable", no entity id, field "schedule_target".
struct TimetableConflictFinding {
  std::string check_key;  // timetable_conflict_missing_schedule_target / ..._non_exportable_schedule_target
  std::string raw_value;

  bool operator==(const TimetableConflictFinding&) const = default;
};

struct TimetableConflictResult {
  std::vector<ConflictRow> conflicts;
  std::vector<TimetableConflictFinding> findings;
};

namespace timetable_finding_keys {
inline constexpr std::string_view PREFIX = "timetable_conflict_";
inline constexpr std::string_view MISSING_TARGET = "timetable_conflict_missing_schedule_target";
inline constexpr std::string_view NON_EXPORTABLE_TARGET = "timetable_conflict_non_exportable_schedule_target";
inline constexpr std::string_view ENTITY_TYPE = "timetable";
inline constexpr std::string_view FIELD = "schedule_target";
}  // namespace timetable_finding_keys

}  // namespace dorvas
