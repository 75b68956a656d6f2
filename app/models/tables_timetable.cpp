// The ten timetable tables. Each carries the school year and the project right after `id`. Columns that
// hold another row's id without a foreign key (source ids, parent classes, master-data ids, the card and
// placement a conflict names) stay without one, so the rows they name can be deleted and regenerated
// without touching them first.

#include <cstdint>
#include <string>

#include "app/models/table_builder.h"

namespace dorvas::schema_detail {

namespace {

// The columns every timetable table starts with.
TableBuilder timetable_table(const char* name, const char* entity) {
  // The ColumnBuilders returned by these calls point into this builder's table and are dropped at
  // once. Do not keep one past the return, where the local table may no longer exist.
  TableBuilder t(name, entity);
  t.id();
  t.school_year_column();
  t.project_column();
  return t;
}

TableDef kreta_master_data() {
  TableBuilder t = timetable_table("kreta_master_data", "KretaMasterData");
  t.integer("import_batch_id").references("import_batches");
  // One table holds several kinds of master data; item_type tells them apart, so a lookup by name
  // or external_id alone can hit rows of another kind.
  t.varchar("item_type").not_null().indexed();
  t.varchar("name").not_null().indexed();
  t.varchar("school_year");
  t.varchar("external_id").indexed();
  t.varchar("category");
  t.boolean("active").not_null().default_to(true);
  t.text("raw_data_json").not_null().default_empty_object();
  t.created_at();
  t.updated_at();
  // Supports finding an item by its external id within one project and kind. It is not unique, so
  // the database accepts duplicates, and external_id may be NULL.
  t.index("ix_kreta_master_project_type_external",
          {"school_year_workspace_id", "workspace_id", "item_type", "external_id"});
  return std::move(t).build();
}

TableDef schedule_targets() {
  TableBuilder t = timetable_table("schedule_targets", "ScheduleTarget");
  t.varchar("target_type").not_null().indexed();
  t.varchar("name").not_null().indexed();
  t.varchar("kreta_name").not_null().indexed();
  t.varchar("source_type").indexed();
  // Read together with source_type: the number alone does not say which kind of row it names.
  t.integer("source_id").indexed();
  t.integer("parent_class_id").indexed();
  t.varchar("target_category").indexed();
  // Nullable, so an unknown head count stays distinct from 0.
  t.integer("student_count");
  t.boolean("is_technical").not_null().default_to(false);
  t.boolean("is_active").not_null().default_to(true).indexed();
  // Nullable and without a default, unlike raw_data_json in the master data and assignment tables,
  // so readers have to handle NULL here.
  t.text("raw_data_json");
  t.created_at();
  t.updated_at();
  return std::move(t).build();
}

TableDef target_memberships() {
  TableBuilder t = timetable_table("target_memberships", "TargetMembership");
  t.integer("schedule_target_id").not_null().references("schedule_targets").indexed();
  // Nullable, with education_id beside it, so a membership can be recorded by education id while
  // no student row is linked.
  t.integer("student_id").references("students").indexed();
  t.varchar("education_id").indexed();
  t.varchar("source_type").indexed();
  // No foreign key here, although source_record_id in the source tables has one, so the number may
  // name a row that no longer exists.
  t.integer("source_record_id").indexed();
  t.created_at();
  return std::move(t).build();
}

TableDef schedule_target_class_links() {
  TableBuilder t = timetable_table("schedule_target_class_links", "ScheduleTargetClassLink");
  t.integer("schedule_target_id").not_null().references("schedule_targets").indexed();
  // Both ends of the link are rows of schedule_targets, so a query that needs both names has to
  // join that table twice.
  t.integer("class_target_id").not_null().references("schedule_targets").indexed();
  t.varchar("relation_type").not_null().indexed();
  // A text level, not the 0.0 to 1.0 style number that the source link tables keep under the same
  // name.
  t.varchar("confidence").not_null().default_to("medium").indexed();
  t.varchar("source_type").indexed();
  t.text("source_note");
  t.boolean("is_primary").not_null().default_to(false);
  t.boolean("is_confirmed").not_null().default_to(false).indexed();
  t.created_at();
  t.updated_at();
  return std::move(t).build();
}

TableDef parallel_blocks() {
  TableBuilder t = timetable_table("parallel_blocks", "ParallelBlock");
  t.varchar("name").not_null().indexed();
  t.varchar("block_type").indexed();
  t.integer("parent_class_id").indexed();
  t.text("notes");
  t.boolean("is_active").not_null().default_to(true).indexed();
  t.created_at();
  t.updated_at();
  return std::move(t).build();
}

TableDef parallel_block_items() {
  TableBuilder t = timetable_table("parallel_block_items", "ParallelBlockItem");
  // Both references are required, so the block and the target must exist before the item is
  // inserted, and with foreign keys enforced the items must go before either of them is deleted.
  t.integer("parallel_block_id").not_null().references("parallel_blocks").indexed();
  t.integer("schedule_target_id").not_null().references("schedule_targets").indexed();
  return std::move(t).build();
}

TableDef timetable_teaching_assignments() {
  TableBuilder t = timetable_table("timetable_teaching_assignments", "TimetableTeachingAssignment");
  t.integer("import_batch_id").references("import_batches");
  t.varchar("teacher_name").not_null().indexed();
  t.varchar("subject_name").not_null().indexed();
  // Nullable, while teacher_name and subject_name are required: an assignment can be stored by
  // names before a target is linked.
  t.integer("schedule_target_id").references("schedule_targets").indexed();
  t.varchar("class_name").indexed();
  t.varchar("group_name").indexed();
  // NOT NULL with 0.0, so a missing value adds nothing to a sum of hours; it cannot be told from a
  // real zero.
  t.floating("weekly_hours").not_null().default_to(0.0);
  t.varchar("source_sheet");
  t.varchar("source_cell");
  t.text("raw_data_json").not_null().default_empty_object();
  t.created_at();
  t.updated_at();
  return std::move(t).build();
}

TableDef timetable_lesson_cards() {
  TableBuilder t = timetable_table("timetable_lesson_cards", "TimetableLessonCard");
  t.integer("assignment_id").references("timetable_teaching_assignments").indexed();
  t.integer("teacher_id").indexed();
  t.integer("subject_id").indexed();
  t.integer("schedule_target_id").references("schedule_targets").indexed();
  t.integer("parallel_block_id").references("parallel_blocks").indexed();
  t.varchar("source_type").not_null().default_to("ttf");
  // Counts from 1 by default, not from 0.
  t.integer("card_index").not_null().default_to(std::int64_t{1});
  t.varchar("series_id", 64).indexed();
  t.varchar("teacher_name").not_null().indexed();
  t.varchar("subject_name").not_null().indexed();
  t.varchar("class_name").indexed();
  t.varchar("group_name").indexed();
  t.integer("preferred_room_id").indexed();
  t.varchar("preferred_room_name");
  t.varchar("room_type");
  // This and the next two default to 1.0, so a card given no figures counts as one hour with full
  // weight and single length.
  t.floating("weekly_hours").not_null().default_to(1.0);
  t.floating("weekly_weight").not_null().default_to(1.0);
  t.floating("lesson_length").not_null().default_to(1.0);
  // Hungarian for "every week". It agrees with the defaults of the next two columns, "weekly" and
  // "unassigned"; change the three together so that a default card stays consistent.
  t.varchar("default_week_type").not_null().default_to("Minden héten");
  t.varchar("frequency", 24).not_null().default_to("weekly").indexed();
  t.varchar("week_assignment", 16).not_null().default_to("unassigned").indexed();
  t.boolean("is_locked").not_null().default_to(false);
  // Not derived from timetable_placements by the schema, so code that adds or removes a placement
  // has to keep the flag in step.
  t.boolean("is_placed").not_null().default_to(false);
  t.text("note");
  t.integer("source_row");
  t.varchar("source_column");
  t.created_at();
  t.updated_at();
  return std::move(t).build();
}

TableDef timetable_placements() {
  // Validity dates are kept as the texts the timetable services write, not as DATE columns.
  TableBuilder t = timetable_table("timetable_placements", "TimetablePlacement");
  // A placement cannot exist without its card, so with foreign keys enforced the placements must
  // be deleted before the card.
  t.integer("lesson_card_id").not_null().references("timetable_lesson_cards").indexed();
  t.integer("schedule_target_id").references("schedule_targets").indexed();
  // The same text as the card's default_week_type; comparisons between the two rely on the exact
  // spelling.
  t.varchar("week_type").not_null().default_to("Minden héten").indexed();
  // Day and period are required and have no default. No unique rule covers them with the room or
  // target, so two placements in the same slot can both be stored.
  t.varchar("day").not_null().indexed();
  t.integer("period").not_null().indexed();
  t.varchar("room_name").indexed();
  t.varchar("validity_start");
  t.varchar("validity_end");
  t.created_at();
  t.updated_at();
  return std::move(t).build();
}

TableDef timetable_conflicts() {
  TableBuilder t = timetable_table("timetable_conflicts", "TimetableConflict");
  t.varchar("severity").not_null().indexed();
  t.varchar("conflict_type").not_null().indexed();
  t.varchar("title").not_null();
  t.text("description").not_null();
  // This and placement_id are nullable and unconstrained: a conflict may name no card, or one that
  // has since been deleted, so a lookup that finds nothing has to be expected.
  t.integer("lesson_card_id").indexed();
  t.integer("placement_id").indexed();
  t.varchar("related_key").indexed();
  t.created_at();
  return std::move(t).build();
}

}  // namespace

// The order follows the foreign keys: targets before memberships, class links, block items,
// assignments and cards; blocks before their items and cards; assignments before cards; cards
// before placements. The registry tables must come first, since projects, batches and students are
// referenced as well.
std::vector<TableDef> timetable_tables() {
  std::vector<TableDef> tables;
  tables.push_back(kreta_master_data());
  tables.push_back(schedule_targets());
  tables.push_back(target_memberships());
  tables.push_back(schedule_target_class_links());
  tables.push_back(parallel_blocks());
  tables.push_back(parallel_block_items());
  tables.push_back(timetable_teaching_assignments());
  tables.push_back(timetable_lesson_cards());
  tables.push_back(timetable_placements());
  tables.push_back(timetable_conflicts());
  return tables;
}

}  // namespace dorvas::schema_detail
