/*
 * Builds, for each timetable row struct, the one mapping that pairs a table name with the struct's
 * members. Each row_mapping specialisation creates its mapping in a function-local static on the
 * first call and hands out a reference to that same object afterwards, so callers share it and
 * must not expect a copy. The fields are listed in the order in which the struct declares them,
 * which the header ties to the column order. A change to a struct therefore has to be carried into
 * its list here by hand.
 */
#include "app/models/timetable_rows.h"

namespace dorvas {

// Takes the column name from the member name itself: with Row set to KretaMasterData,
// DORVAS_FIELD(name) becomes row_field<&KretaMasterData::name>("name"). The two cannot drift
// apart, but renaming a member also renames the column that the mapping refers to. The macro
// relies on a local alias called Row, so each function must declare that alias before its list. A
// name that is not a member of that struct fails to compile.
#define DORVAS_FIELD(member) row_field<&Row::member>(#member)

template <>
const RowMapping<KretaMasterData>& row_mapping<KretaMasterData>() {
  using Row = KretaMasterData;
  // Initialisation of a local static is thread-safe in C++, so concurrent first calls still build
  // one mapping, and it stays valid until the program's static objects are destroyed.
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "kreta_master_data",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(workspace_id),
       DORVAS_FIELD(import_batch_id), DORVAS_FIELD(item_type), DORVAS_FIELD(name), DORVAS_FIELD(school_year),
       DORVAS_FIELD(external_id), DORVAS_FIELD(category), DORVAS_FIELD(active), DORVAS_FIELD(raw_data_json),
       DORVAS_FIELD(created_at), DORVAS_FIELD(updated_at)});
  // Returning the reference is sound only because the mapping is static; an automatic variable
  // here would leave the caller with a dangling reference.
  return mapping;
}

// Sixteen fields. source_id and parent_class_id are optional, so a target without a source record
// or a parent class holds no value there rather than 0. raw_data_json is optional too, unlike the
// member of that name in KretaMasterData, which starts as "{}".
template <>
const RowMapping<ScheduleTarget>& row_mapping<ScheduleTarget>() {
  using Row = ScheduleTarget;
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "schedule_targets",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(workspace_id),
       DORVAS_FIELD(target_type), DORVAS_FIELD(name), DORVAS_FIELD(kreta_name), DORVAS_FIELD(source_type),
       DORVAS_FIELD(source_id), DORVAS_FIELD(parent_class_id), DORVAS_FIELD(target_category),
       DORVAS_FIELD(student_count), DORVAS_FIELD(is_technical), DORVAS_FIELD(is_active),
       DORVAS_FIELD(raw_data_json), DORVAS_FIELD(created_at), DORVAS_FIELD(updated_at)});
  return mapping;
}

// schedule_target_id is a plain integer that starts at 0, so it must be filled in before a row is
// stored. student_id and education_id are both optional, and the struct does not force either to
// be present. There is no updated_at.
template <>
const RowMapping<TargetMembership>& row_mapping<TargetMembership>() {
  using Row = TargetMembership;
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "target_memberships",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(workspace_id),
       DORVAS_FIELD(schedule_target_id), DORVAS_FIELD(student_id), DORVAS_FIELD(education_id),
       DORVAS_FIELD(source_type), DORVAS_FIELD(source_record_id), DORVAS_FIELD(created_at)});
  return mapping;
}

// Both ends of the link, schedule_target_id and class_target_id, are plain integers starting at 0
// and need real ids. A fresh row has confidence "medium" and is neither primary nor confirmed
// until the caller says so.
template <>
const RowMapping<ScheduleTargetClassLink>& row_mapping<ScheduleTargetClassLink>() {
  using Row = ScheduleTargetClassLink;
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "schedule_target_class_links",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(workspace_id),
       DORVAS_FIELD(schedule_target_id), DORVAS_FIELD(class_target_id), DORVAS_FIELD(relation_type),
       DORVAS_FIELD(confidence), DORVAS_FIELD(source_type), DORVAS_FIELD(source_note),
       DORVAS_FIELD(is_primary), DORVAS_FIELD(is_confirmed), DORVAS_FIELD(created_at),
       DORVAS_FIELD(updated_at)});
  return mapping;
}

// Holds only the block's own data; the targets that belong to it are separate ParallelBlockItem
// rows, which point back through parallel_block_id.
template <>
const RowMapping<ParallelBlock>& row_mapping<ParallelBlock>() {
  using Row = ParallelBlock;
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "parallel_blocks",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(workspace_id),
       DORVAS_FIELD(name), DORVAS_FIELD(block_type), DORVAS_FIELD(parent_class_id), DORVAS_FIELD(notes),
       DORVAS_FIELD(is_active), DORVAS_FIELD(created_at), DORVAS_FIELD(updated_at)});
  return mapping;
}

// The shortest list, five fields: the two ids that join a block to a target, plus the row id and
// the workspace ids. It has no time columns, so do not add created_at here without adding it to
// the struct.
template <>
const RowMapping<ParallelBlockItem>& row_mapping<ParallelBlockItem>() {
  using Row = ParallelBlockItem;
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "parallel_block_items",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(workspace_id),
       DORVAS_FIELD(parallel_block_id), DORVAS_FIELD(schedule_target_id)});
  return mapping;
}

// Teacher and subject are kept as required text, while the target id, class name and group name
// may each be absent. weekly_hours is a double, so a fractional value such as 1.5 can be held.
template <>
const RowMapping<TimetableTeachingAssignment>& row_mapping<TimetableTeachingAssignment>() {
  using Row = TimetableTeachingAssignment;
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "timetable_teaching_assignments",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(workspace_id),
       DORVAS_FIELD(import_batch_id), DORVAS_FIELD(teacher_name), DORVAS_FIELD(subject_name),
       DORVAS_FIELD(schedule_target_id), DORVAS_FIELD(class_name), DORVAS_FIELD(group_name),
       DORVAS_FIELD(weekly_hours), DORVAS_FIELD(source_sheet), DORVAS_FIELD(source_cell),
       DORVAS_FIELD(raw_data_json), DORVAS_FIELD(created_at), DORVAS_FIELD(updated_at)});
  return mapping;
}

// The longest list, 31 fields, set one per line so that it can be checked against the struct. The
// teacher and subject ids are optional while their names are plain strings, so a card can carry
// names without ids. source_row is an integer but source_column is text; swapping their types
// would break the mapping of existing values.
template <>
const RowMapping<TimetableLessonCard>& row_mapping<TimetableLessonCard>() {
  using Row = TimetableLessonCard;
  static const RowMapping<Row> mapping =
      make_row_mapping<Row>("timetable_lesson_cards", {DORVAS_FIELD(id),
                                                       DORVAS_FIELD(school_year_workspace_id),
                                                       DORVAS_FIELD(workspace_id),
                                                       DORVAS_FIELD(assignment_id),
                                                       DORVAS_FIELD(teacher_id),
                                                       DORVAS_FIELD(subject_id),
                                                       DORVAS_FIELD(schedule_target_id),
                                                       DORVAS_FIELD(parallel_block_id),
                                                       DORVAS_FIELD(source_type),
                                                       DORVAS_FIELD(card_index),
                                                       DORVAS_FIELD(series_id),
                                                       DORVAS_FIELD(teacher_name),
                                                       DORVAS_FIELD(subject_name),
                                                       DORVAS_FIELD(class_name),
                                                       DORVAS_FIELD(group_name),
                                                       DORVAS_FIELD(preferred_room_id),
                                                       DORVAS_FIELD(preferred_room_name),
                                                       DORVAS_FIELD(room_type),
                                                       DORVAS_FIELD(weekly_hours),
                                                       DORVAS_FIELD(weekly_weight),
                                                       DORVAS_FIELD(lesson_length),
                                                       DORVAS_FIELD(default_week_type),
                                                       DORVAS_FIELD(frequency),
                                                       DORVAS_FIELD(week_assignment),
                                                       DORVAS_FIELD(is_locked),
                                                       DORVAS_FIELD(is_placed),
                                                       DORVAS_FIELD(note),
                                                       DORVAS_FIELD(source_row),
                                                       DORVAS_FIELD(source_column),
                                                       DORVAS_FIELD(created_at),
                                                       DORVAS_FIELD(updated_at)});
  return mapping;
}

// Points at its card through lesson_card_id, which is required and starts at 0, while
// schedule_target_id may be absent. The slot is day as text plus period as an integer, and the
// validity limits are optional text, not DateTime.
template <>
const RowMapping<TimetablePlacement>& row_mapping<TimetablePlacement>() {
  using Row = TimetablePlacement;
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "timetable_placements",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(workspace_id),
       DORVAS_FIELD(lesson_card_id), DORVAS_FIELD(schedule_target_id), DORVAS_FIELD(week_type),
       DORVAS_FIELD(day), DORVAS_FIELD(period), DORVAS_FIELD(room_name), DORVAS_FIELD(validity_start),
       DORVAS_FIELD(validity_end), DORVAS_FIELD(created_at), DORVAS_FIELD(updated_at)});
  return mapping;
}

// The card and placement ids are optional, so a conflict can be recorded without either. There is
// a created_at but no updated_at.
template <>
const RowMapping<TimetableConflict>& row_mapping<TimetableConflict>() {
  using Row = TimetableConflict;
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "timetable_conflicts",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(workspace_id),
       DORVAS_FIELD(severity), DORVAS_FIELD(conflict_type), DORVAS_FIELD(title), DORVAS_FIELD(description),
       DORVAS_FIELD(lesson_card_id), DORVAS_FIELD(placement_id), DORVAS_FIELD(related_key),
       DORVAS_FIELD(created_at)});
  return mapping;
}

#undef DORVAS_FIELD

}  // namespace dorvas
