#pragma once
// Row structs of the timetable tables (one per table, members named and ordered as the columns).
// The timetable: master data, schedule targets and their links, parallel blocks, the subject distribution,
// lesson cards, placements and conflicts.
// Member types, nullability and the meaning of initial values: see row_mapping.h.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/value.h"
#include "app/models/row_mapping.h"

namespace dorvas {

// `kreta_master_data`: one KRÉTA master-data item: a class, group, subject, room or teacher.
struct KretaMasterData {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> workspace_id;
  std::optional<std::int64_t> import_batch_id;
  std::string item_type;
  std::string name;
  std::optional<std::string> school_year;
  std::optional<std::string> external_id;
  std::optional<std::string> category;
  bool active = true;
  std::string raw_data_json = "{}";
  DateTime created_at;
  DateTime updated_at;

  bool operator==(const KretaMasterData&) const = default;
};
template <>
const RowMapping<KretaMasterData>& row_mapping<KretaMasterData>();

// `schedule_targets`: a class or group that lessons are held for.
struct ScheduleTarget {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> workspace_id;
  std::string target_type;
  std::string name;
  std::string kreta_name;
  std::optional<std::string> source_type;
  std::optional<std::int64_t> source_id;
  std::optional<std::int64_t> parent_class_id;
  std::optional<std::string> target_category;
  std::optional<std::int64_t> student_count;
  bool is_technical = false;
  bool is_active = true;
  std::optional<std::string> raw_data_json;
  DateTime created_at;
  DateTime updated_at;

  bool operator==(const ScheduleTarget&) const = default;
};
template <>
const RowMapping<ScheduleTarget>& row_mapping<ScheduleTarget>();

// `target_memberships`: one student's membership in a schedule target.
struct TargetMembership {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> workspace_id;
  std::int64_t schedule_target_id = 0;
  std::optional<std::int64_t> student_id;
  std::optional<std::string> education_id;
  std::optional<std::string> source_type;
  std::optional<std::int64_t> source_record_id;
  DateTime created_at;

  bool operator==(const TargetMembership&) const = default;
};
template <>
const RowMapping<TargetMembership>& row_mapping<TargetMembership>();

// `schedule_target_class_links`: the link of a schedule target to a class target.
struct ScheduleTargetClassLink {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> workspace_id;
  std::int64_t schedule_target_id = 0;
  std::int64_t class_target_id = 0;
  std::string relation_type;
  std::string confidence = "medium";
  std::optional<std::string> source_type;
  std::optional<std::string> source_note;
  bool is_primary = false;
  bool is_confirmed = false;
  DateTime created_at;
  DateTime updated_at;

  bool operator==(const ScheduleTargetClassLink&) const = default;
};
template <>
const RowMapping<ScheduleTargetClassLink>& row_mapping<ScheduleTargetClassLink>();

// `parallel_blocks`: a named block of schedule targets taught at the same time.
struct ParallelBlock {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> workspace_id;
  std::string name;
  std::optional<std::string> block_type;
  std::optional<std::int64_t> parent_class_id;
  std::optional<std::string> notes;
  bool is_active = true;
  DateTime created_at;
  DateTime updated_at;

  bool operator==(const ParallelBlock&) const = default;
};
template <>
const RowMapping<ParallelBlock>& row_mapping<ParallelBlock>();

// `parallel_block_items`: one schedule target in one parallel block.
struct ParallelBlockItem {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> workspace_id;
  std::int64_t parallel_block_id = 0;
  std::int64_t schedule_target_id = 0;

  bool operator==(const ParallelBlockItem&) const = default;
};
template <>
const RowMapping<ParallelBlockItem>& row_mapping<ParallelBlockItem>();

// `timetable_teaching_assignments`: one row of the subject distribution.
struct TimetableTeachingAssignment {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> workspace_id;
  std::optional<std::int64_t> import_batch_id;
  std::string teacher_name;
  std::string subject_name;
  std::optional<std::int64_t> schedule_target_id;
  std::optional<std::string> class_name;
  std::optional<std::string> group_name;
  double weekly_hours = 0.0;
  std::optional<std::string> source_sheet;
  std::optional<std::string> source_cell;
  std::string raw_data_json = "{}";
  DateTime created_at;
  DateTime updated_at;

  bool operator==(const TimetableTeachingAssignment&) const = default;
};
template <>
const RowMapping<TimetableTeachingAssignment>& row_mapping<TimetableTeachingAssignment>();

// `timetable_lesson_cards`: one lesson to place on the weekly grid.
struct TimetableLessonCard {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> workspace_id;
  std::optional<std::int64_t> assignment_id;
  std::optional<std::int64_t> teacher_id;
  std::optional<std::int64_t> subject_id;
  std::optional<std::int64_t> schedule_target_id;
  std::optional<std::int64_t> parallel_block_id;
  std::string source_type = "ttf";
  std::int64_t card_index = 1;
  std::optional<std::string> series_id;
  std::string teacher_name;
  std::string subject_name;
  std::optional<std::string> class_name;
  std::optional<std::string> group_name;
  std::optional<std::int64_t> preferred_room_id;
  std::optional<std::string> preferred_room_name;
  std::optional<std::string> room_type;
  double weekly_hours = 1.0;
  double weekly_weight = 1.0;
  double lesson_length = 1.0;
  std::string default_week_type = "Minden héten";
  std::string frequency = "weekly";
  std::string week_assignment = "unassigned";
  bool is_locked = false;
  bool is_placed = false;
  std::optional<std::string> note;
  std::optional<std::int64_t> source_row;
  std::optional<std::string> source_column;
  DateTime created_at;
  DateTime updated_at;

  bool operator==(const TimetableLessonCard&) const = default;
};
template <>
const RowMapping<TimetableLessonCard>& row_mapping<TimetableLessonCard>();

// `timetable_placements`: one lesson card placed in a slot.
struct TimetablePlacement {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> workspace_id;
  std::int64_t lesson_card_id = 0;
  std::optional<std::int64_t> schedule_target_id;
  std::string week_type = "Minden héten";
  std::string day;
  std::int64_t period = 0;
  std::optional<std::string> room_name;
  std::optional<std::string> validity_start;
  std::optional<std::string> validity_end;
  DateTime created_at;
  DateTime updated_at;

  bool operator==(const TimetablePlacement&) const = default;
};
template <>
const RowMapping<TimetablePlacement>& row_mapping<TimetablePlacement>();

// `timetable_conflicts`: one detected conflict; the card and placement it names have no foreign key.
struct TimetableConflict {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> workspace_id;
  std::string severity;
  std::string conflict_type;
  std::string title;
  std::string description;
  std::optional<std::int64_t> lesson_card_id;
  std::optional<std::int64_t> placement_id;
  std::optional<std::string> related_key;
  DateTime created_at;

  bool operator==(const TimetableConflict&) const = default;
};
template <>
const RowMapping<TimetableConflict>& row_mapping<TimetableConflict>();

}  // namespace dorvas
