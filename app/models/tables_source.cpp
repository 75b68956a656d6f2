// Imported source files, their rows, the links of rows to persons, the field values the rows give, the
// disagreements between sources and suggested matches: seven tables, all scoped to the school year.
// Person references by (entity_type, entity_id) or candidate id carry no foreign key, by design.

#include <cstdint>
#include <string>

#include "app/models/table_builder.h"

namespace dorvas::schema_detail {

namespace {

TableDef import_sources() {
  TableBuilder t("import_sources", "ImportSource");
  t.id();
  t.school_year_column();
  t.project_column();
  // Nullable, so a source can stand without a batch; the index supports finding all sources of one
  // batch.
  t.integer("import_batch_id").references("import_batches").indexed();
  t.varchar("source_key").not_null().indexed();
  t.varchar("source_name").not_null();
  t.varchar("source_group");
  t.varchar("filename").not_null();
  t.text("stored_path").not_null();
  t.varchar("recognized_type");
  t.text("sheet_names_json").not_null().default_empty_list();
  t.text("columns_json").not_null().default_empty_list();
  t.integer("row_count").not_null().default_to(std::int64_t{0});
  // The same text as the initial value of ImportSource::status; change both together, or rows from
  // the struct and rows from the column default will differ.
  t.varchar("status").not_null().default_to("Importálva");
  t.created_at().indexed();
  return std::move(t).build();
}

TableDef source_records() {
  TableBuilder t("source_records", "SourceRecord");
  t.id();
  t.school_year_column();
  t.project_column();
  // Required, so the source has to be inserted before its rows. With foreign keys enforced, the
  // rows must also be deleted before the source.
  t.integer("import_source_id").not_null().references("import_sources").indexed();
  // This and the next three columns are nullable, so a row can be kept even when no entity type,
  // key or id is known for it.
  t.varchar("entity_type").indexed();
  t.varchar("external_key").indexed();
  t.varchar("education_id").indexed();
  t.varchar("display_name");
  t.integer("row_index");
  t.text("raw_data_json").not_null().default_empty_object();
  t.created_at();
  return std::move(t).build();
}

// student_source_links and employee_source_links differ only in the person column.
TableDef person_source_links(const char* table, const char* entity, const char* person_column,
                             const char* person_table) {
  TableBuilder t(table, entity);
  t.id();
  t.school_year_column();
  // The index name follows from both arguments, for example ix_student_source_links_student_id. It
  // is not unique, so one person can have many source rows.
  t.integer(person_column).not_null().references(person_table).indexed();
  t.integer("source_record_id").not_null().references("source_records").indexed();
  // Together these defaults describe a firm match: a link inserted without details reads as
  // matched by education id, with confidence 1.0 and not uncertain.
  t.varchar("match_type").not_null().default_to("education_id");
  t.floating("confidence").not_null().default_to(1.0);
  t.boolean("uncertain").not_null().default_to(false);
  t.created_at();
  return std::move(t).build();
}

TableDef field_values() {
  TableBuilder t("field_values", "FieldValue");
  t.id();
  t.school_year_column();
  t.varchar("entity_type").not_null().indexed();
  t.integer("entity_id").indexed();
  t.varchar("field_name").not_null().indexed();
  t.varchar("source_key").not_null().indexed();
  // Nullable, so a value can be stored without a source row; source_key is still required and
  // tells where it came from.
  t.integer("source_record_id").references("source_records").indexed();
  t.text("raw_value");
  t.text("normalized_value");
  t.created_at();
  return std::move(t).build();
}

TableDef field_conflicts() {
  TableBuilder t("field_conflicts", "FieldConflict");
  t.id();
  t.school_year_column();
  t.varchar("entity_type").not_null().indexed();
  t.integer("entity_id").indexed();
  t.varchar("field_name").not_null().indexed();
  t.varchar("title").not_null();
  t.text("description").not_null();
  // Hungarian for "suspicious data", matching the initial value in FieldConflict.
  t.varchar("severity").not_null().default_to("Gyanús adat").indexed();
  t.text("values_json").not_null().default_empty_list();
  t.created_at();
  return std::move(t).build();
}

TableDef entity_merge_suggestions() {
  TableBuilder t("entity_merge_suggestions", "EntityMergeSuggestion");
  t.id();
  t.school_year_column();
  t.varchar("entity_type").not_null().indexed();
  t.integer("source_record_id").not_null().references("source_records").indexed();
  t.integer("candidate_entity_id").indexed();
  t.varchar("match_type").not_null();
  // Starts at 0.0, where the source links start at 1.0: a suggestion without a score counts as the
  // weakest match, not as a certain one.
  t.floating("confidence").not_null().default_to(0.0);
  // Hungarian for "to be checked", so a new suggestion waits for a decision by default.
  t.varchar("status").not_null().default_to("Ellenőrizendő");
  t.text("reason");
  t.created_at();
  return std::move(t).build();
}

}  // namespace

// import_sources comes before source_records, and that before the five tables that refer to rows
// or follow from them. Batches, students and employees are referenced too, so the registry tables
// have to be created earlier.
std::vector<TableDef> source_tables() {
  std::vector<TableDef> tables;
  tables.push_back(import_sources());
  tables.push_back(source_records());
  tables.push_back(
      person_source_links("student_source_links", "StudentSourceLink", "student_id", "students"));
  tables.push_back(
      person_source_links("employee_source_links", "EmployeeSourceLink", "employee_id", "employees"));
  tables.push_back(field_values());
  tables.push_back(field_conflicts());
  tables.push_back(entity_merge_suggestions());
  return tables;
}

}  // namespace dorvas::schema_detail
