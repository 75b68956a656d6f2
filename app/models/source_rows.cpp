/*
 * Ties the seven row structs of the source tables to their table names and columns. Each
 * row_mapping specialization builds its mapping from a table name and a list of DORVAS_FIELD
 * entries, keeps it in a function-local static and returns a reference to that one object on every
 * call. The member name doubles as the column name, so the struct in source_rows.h, the list here
 * and the column in tables_source.cpp have to change together.
 */
#include "app/models/source_rows.h"

namespace dorvas {

// Passes the member twice, as a member pointer and as text: DORVAS_FIELD(id) becomes
// row_field<&Row::id>("id"). It needs a local alias called Row in the function that uses it, which
// is why each specialization declares one.
#define DORVAS_FIELD(member) row_field<&Row::member>(#member)

template <>
const RowMapping<ImportSource>& row_mapping<ImportSource>() {
  using Row = ImportSource;
  // Built on the first call only; C++ makes concurrent first callers wait until the static is
  // initialized. The list is written by hand in struct order, so a new member needs its own entry
  // here.
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "import_sources",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(workspace_id),
       DORVAS_FIELD(import_batch_id), DORVAS_FIELD(source_key), DORVAS_FIELD(source_name),
       DORVAS_FIELD(source_group), DORVAS_FIELD(filename), DORVAS_FIELD(stored_path),
       DORVAS_FIELD(recognized_type), DORVAS_FIELD(sheet_names_json), DORVAS_FIELD(columns_json),
       DORVAS_FIELD(row_count), DORVAS_FIELD(status), DORVAS_FIELD(created_at)});
  // The reference stays valid after the call because the static lives until the program ends.
  return mapping;
}

template <>
const RowMapping<SourceRecord>& row_mapping<SourceRecord>() {
  using Row = SourceRecord;
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "source_records", {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(workspace_id),
                         DORVAS_FIELD(import_source_id), DORVAS_FIELD(entity_type),
                         DORVAS_FIELD(external_key), DORVAS_FIELD(education_id), DORVAS_FIELD(display_name),
                         DORVAS_FIELD(row_index), DORVAS_FIELD(raw_data_json), DORVAS_FIELD(created_at)});
  return mapping;
}

template <>
const RowMapping<StudentSourceLink>& row_mapping<StudentSourceLink>() {
  using Row = StudentSourceLink;
  // Differs from the employee mapping below only in the table name and the person member, just as
  // person_source_links() builds both tables from one definition.
  static const RowMapping<Row> mapping =
      make_row_mapping<Row>("student_source_links", {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id),
                                                     DORVAS_FIELD(student_id), DORVAS_FIELD(source_record_id),
                                                     DORVAS_FIELD(match_type), DORVAS_FIELD(confidence),
                                                     DORVAS_FIELD(uncertain), DORVAS_FIELD(created_at)});
  return mapping;
}

template <>
const RowMapping<EmployeeSourceLink>& row_mapping<EmployeeSourceLink>() {
  using Row = EmployeeSourceLink;
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "employee_source_links",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(employee_id),
       DORVAS_FIELD(source_record_id), DORVAS_FIELD(match_type), DORVAS_FIELD(confidence),
       DORVAS_FIELD(uncertain), DORVAS_FIELD(created_at)});
  return mapping;
}

template <>
const RowMapping<FieldValue>& row_mapping<FieldValue>() {
  using Row = FieldValue;
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "field_values", {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(entity_type),
                       DORVAS_FIELD(entity_id), DORVAS_FIELD(field_name), DORVAS_FIELD(source_key),
                       DORVAS_FIELD(source_record_id), DORVAS_FIELD(raw_value),
                       DORVAS_FIELD(normalized_value), DORVAS_FIELD(created_at)});
  return mapping;
}

template <>
const RowMapping<FieldConflict>& row_mapping<FieldConflict>() {
  using Row = FieldConflict;
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "field_conflicts",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(entity_type),
       DORVAS_FIELD(entity_id), DORVAS_FIELD(field_name), DORVAS_FIELD(title), DORVAS_FIELD(description),
       DORVAS_FIELD(severity), DORVAS_FIELD(values_json), DORVAS_FIELD(created_at)});
  return mapping;
}

template <>
const RowMapping<EntityMergeSuggestion>& row_mapping<EntityMergeSuggestion>() {
  using Row = EntityMergeSuggestion;
  // source_record_id is a plain integer but candidate_entity_id is optional, so a suggestion
  // without a candidate still names its source row.
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "entity_merge_suggestions",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(entity_type),
       DORVAS_FIELD(source_record_id), DORVAS_FIELD(candidate_entity_id), DORVAS_FIELD(match_type),
       DORVAS_FIELD(confidence), DORVAS_FIELD(status), DORVAS_FIELD(reason), DORVAS_FIELD(created_at)});
  return mapping;
}

#undef DORVAS_FIELD

}  // namespace dorvas
