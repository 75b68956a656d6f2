/*
 * Turns a few arguments into a complete model row and writes it, so a test passes only the values
 * that vary. The builders fill a model struct, convert it with to_insert_values and hand it to
 * insert_row, which returns the new row's id. Those ids tie the rows together, so parents come
 * first: a source file, then a record in it, then the link from a person to that record. A test
 * that reads the rows through another session has to commit the writing session first.
 */
#pragma once
// Row builders for the people tests: persons, import batches and sources, source rows with their links,
// field values, conflicts and findings, each inserted through a session (the pinned session stamps the
// school year). Nothing here commits.

#include <cstdint>
#include <optional>
#include <string>

#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"

namespace dorvas::testing {

// Looks the table up by name and copies the column values into the assignment list that
// Session::insert takes. The result is the id that the link, finding and field value builders
// expect.
inline std::int64_t insert_row(Session& session, std::string_view table, const ColumnValues& values) {
  Assignments assignments(values.begin(), values.end());
  return session.insert(require_table(table), assignments);
}

inline std::int64_t add_student_row(Session& session, Student student) {
  return insert_row(session, "students", to_insert_values(student));
}

inline std::int64_t add_employee_row(Session& session, Employee employee) {
  return insert_row(session, "employees", to_insert_values(employee));
}

inline std::int64_t add_batch(Session& session, std::string export_type, std::string filename,
                              std::string status = "Importálva") {
  ImportBatch batch;
  batch.export_type = std::move(export_type);
  batch.filename = std::move(filename);
  // Reads batch.filename, not the parameter: the parameter was moved from two lines up and its
  // content can no longer be relied on.
  batch.stored_path = "/tmp/" + batch.filename;
  batch.status = std::move(status);
  return insert_row(session, "import_batches", to_insert_values(batch));
}

// Stays an aggregate so that callers can write {.source_key = "kreta_students", .filename =
// "kreta.xlsx"} and leave the rest at its defaults. Designated initializers must follow the
// declaration order, so reordering the fields can break such calls.
struct SourceFile {
  std::string source_key;
  std::string filename;
  std::optional<std::int64_t> import_batch_id;
  std::optional<std::int64_t> workspace_id;
  DateTime created_at{};
};

inline std::int64_t add_source_file(Session& session, const SourceFile& file) {
  ImportSource source;
  source.source_key = file.source_key;
  source.source_name = file.source_key;
  source.filename = file.filename;
  source.stored_path = "/tmp/" + file.filename;
  source.import_batch_id = file.import_batch_id;
  source.workspace_id = file.workspace_id;
  source.created_at = file.created_at;
  return insert_row(session, "import_sources", to_insert_values(source));
}

// raw_json is stored as given, without parsing, so a test can store text that is not JSON.
// entity_type describes the record and is not checked against the person linked to it later; the
// class name test depends on such a mismatch.
inline std::int64_t add_record(Session& session, std::int64_t source_id, std::string raw_json,
                               std::optional<std::int64_t> row_index = 2,
                               std::string entity_type = "student") {
  SourceRecord record;
  record.import_source_id = source_id;
  record.entity_type = std::move(entity_type);
  record.row_index = row_index;
  record.raw_data_json = std::move(raw_json);
  return insert_row(session, "source_records", to_insert_values(record));
}

inline std::int64_t link_student(Session& session, std::int64_t student_id, std::int64_t record_id,
                                 std::string match_type = "education_id") {
  StudentSourceLink link;
  link.student_id = student_id;
  link.source_record_id = record_id;
  link.match_type = std::move(match_type);
  return insert_row(session, "student_source_links", to_insert_values(link));
}

inline std::int64_t link_employee(Session& session, std::int64_t employee_id, std::int64_t record_id,
                                  std::string match_type = "education_id") {
  EmployeeSourceLink link;
  link.employee_id = employee_id;
  link.source_record_id = record_id;
  link.match_type = std::move(match_type);
  return insert_row(session, "employee_source_links", to_insert_values(link));
}

inline std::int64_t add_finding(Session& session, std::string entity_type, std::int64_t entity_id,
                                std::string status = "Hiba", std::string check_key = "missing_education_id") {
  DataQualityIssue finding;
  finding.entity_type = std::move(entity_type);
  finding.entity_id = entity_id;
  finding.check_key = std::move(check_key);
  finding.severity = "Figyelmeztetés";
  finding.title = "Teszt";
  finding.description = "Teszt";
  finding.status = std::move(status);
  return insert_row(session, "data_quality_issues", to_insert_values(finding));
}

inline std::int64_t add_field_value(Session& session, std::string entity_type, std::int64_t entity_id,
                                    std::string field, std::string source_key, std::string raw) {
  FieldValue value;
  value.entity_type = std::move(entity_type);
  value.entity_id = entity_id;
  value.field_name = std::move(field);
  value.source_key = std::move(source_key);
  // Copies raw before the next line moves it. In the other order raw_value would be filled from a
  // moved-from string; as it stands both columns hold the same text.
  value.raw_value = raw;
  value.normalized_value = std::move(raw);
  return insert_row(session, "field_values", to_insert_values(value));
}

inline std::int64_t add_conflict(Session& session, std::string entity_type, std::int64_t entity_id,
                                 std::string field) {
  FieldConflict conflict;
  conflict.entity_type = std::move(entity_type);
  conflict.entity_id = entity_id;
  conflict.field_name = std::move(field);
  conflict.title = "Eltérés";
  conflict.description = "A források eltérnek.";
  return insert_row(session, "field_conflicts", to_insert_values(conflict));
}

}  // namespace dorvas::testing
