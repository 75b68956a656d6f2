#pragma once
// Row structs of the source tables (one per table, members named and ordered as the columns).
// Imported source files and rows, their links to persons, field values, conflicts and merge suggestions.
// Member types, nullability and the meaning of initial values: see row_mapping.h.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/value.h"
#include "app/models/row_mapping.h"

namespace dorvas {

// `import_sources`: the recorded source file of one import batch.
struct ImportSource {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> workspace_id;
  std::optional<std::int64_t> import_batch_id;
  std::string source_key;
  std::string source_name;
  std::optional<std::string> source_group;
  std::string filename;
  std::string stored_path;
  std::optional<std::string> recognized_type;
  std::string sheet_names_json = "[]";
  std::string columns_json = "[]";
  std::int64_t row_count = 0;
  std::string status = "Importálva";
  DateTime created_at;

  bool operator==(const ImportSource&) const = default;
};
template <>
const RowMapping<ImportSource>& row_mapping<ImportSource>();

// `source_records`: one data row of an imported source file, kept as JSON text.
struct SourceRecord {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> workspace_id;
  std::int64_t import_source_id = 0;
  std::optional<std::string> entity_type;
  std::optional<std::string> external_key;
  std::optional<std::string> education_id;
  std::optional<std::string> display_name;
  std::optional<std::int64_t> row_index;
  std::string raw_data_json = "{}";
  DateTime created_at;

  bool operator==(const SourceRecord&) const = default;
};
template <>
const RowMapping<SourceRecord>& row_mapping<SourceRecord>();

// `student_source_links`: the link of one source row to one student.
struct StudentSourceLink {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::int64_t student_id = 0;
  std::int64_t source_record_id = 0;
  std::string match_type = "education_id";
  double confidence = 1.0;
  bool uncertain = false;
  DateTime created_at;

  bool operator==(const StudentSourceLink&) const = default;
};
template <>
const RowMapping<StudentSourceLink>& row_mapping<StudentSourceLink>();

// `employee_source_links`: the link of one source row to one employee.
struct EmployeeSourceLink {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::int64_t employee_id = 0;
  std::int64_t source_record_id = 0;
  std::string match_type = "education_id";
  double confidence = 1.0;
  bool uncertain = false;
  DateTime created_at;

  bool operator==(const EmployeeSourceLink&) const = default;
};
template <>
const RowMapping<EmployeeSourceLink>& row_mapping<EmployeeSourceLink>();

// `field_values`: the value one source row gives for one field of a person.
struct FieldValue {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::string entity_type;
  std::optional<std::int64_t> entity_id;
  std::string field_name;
  std::string source_key;
  std::optional<std::int64_t> source_record_id;
  std::optional<std::string> raw_value;
  std::optional<std::string> normalized_value;
  DateTime created_at;

  bool operator==(const FieldValue&) const = default;
};
template <>
const RowMapping<FieldValue>& row_mapping<FieldValue>();

// `field_conflicts`: a disagreement between sources on one field of a person.
struct FieldConflict {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::string entity_type;
  std::optional<std::int64_t> entity_id;
  std::string field_name;
  std::string title;
  std::string description;
  std::string severity = "Gyanús adat";
  std::string values_json = "[]";
  DateTime created_at;

  bool operator==(const FieldConflict&) const = default;
};
template <>
const RowMapping<FieldConflict>& row_mapping<FieldConflict>();

// `entity_merge_suggestions`: a suggested match of a source row to a person.
struct EntityMergeSuggestion {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::string entity_type;
  std::int64_t source_record_id = 0;
  std::optional<std::int64_t> candidate_entity_id;
  std::string match_type;
  double confidence = 0.0;
  std::string status = "Ellenőrizendő";
  std::optional<std::string> reason;
  DateTime created_at;

  bool operator==(const EntityMergeSuggestion&) const = default;
};
template <>
const RowMapping<EntityMergeSuggestion>& row_mapping<EntityMergeSuggestion>();

}  // namespace dorvas
