/*
 * Turns short calls into database rows, so a test names only the values it cares about. Each
 * builder fills a row struct, leaves the other fields at the struct's defaults and hands it to
 * insert_row, which finds the table from the struct's type. Rows go in at once, in call order, and
 * tests rely on that order where a report breaks ties by first occurrence or id.
 */
#pragma once
// A school year for the report tests (the export environment of exports_fixture.h: a temporary
// application folder and a database of the whole schema) with builders for the rows the reports read.
// Every add_* inserts through the given session and does not commit.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/db/tables.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"
#include "app/models/timetable_rows.h"
#include "tests/services/exports_fixture.h"

namespace dorvas::testing {

// Builds a time with zero seconds, at 08:00 unless told otherwise. The conflict report reads such
// stamps as UTC, so a late evening hour can land on the next day in Budapest.
inline DateTime at(int year, unsigned month, unsigned day, unsigned hour = 8, unsigned minute = 0) {
  return DateTime{Date{year, month, day}, hour, minute, 0, 0};
}

// Use this directly when a test needs a field that no builder offers, such as a guest student or a
// leader. The row type must be one that table_of and to_insert_values know.
template <class Row>
std::int64_t insert_row(Session& db, const Row& row) {
  return db.insert(table_of<Row>(), to_insert_values(row));
}

// Leaving out the status makes the student active; pass std::nullopt for one with no status. An
// empty or blank string is stored as text, which is a different case from null.
inline std::int64_t add_named_student(Session& db, std::string name,
                                      std::optional<std::string> status = "Aktív",
                                      std::optional<std::string> gender = std::nullopt) {
  Student student;
  student.full_name = std::move(name);
  student.relationship_status = std::move(status);
  student.gender = std::move(gender);
  return insert_row(db, student);
}

inline std::int64_t add_employee(Session& db, std::string name, std::optional<std::string> job_category = {},
                                 std::optional<std::string> work_time_type = {},
                                 std::optional<double> weekly_hours = {}) {
  Employee employee;
  employee.full_name = std::move(name);
  employee.job_category = std::move(job_category);
  employee.work_time_type = std::move(work_time_type);
  employee.weekly_hours = weekly_hours;
  // Fixed, so each employee built here counts as active in the summaries. A test that needs
  // another status has to fill an Employee and call insert_row.
  employee.employment_status = "Aktív";
  return insert_row(db, employee);
}

inline std::int64_t add_batch(Session& db, std::string key, std::string status, std::int64_t imported,
                              DateTime created_at, std::optional<std::int64_t> project = std::nullopt) {
  ImportBatch batch;
  batch.export_type = std::move(key);
  batch.filename = "forras.xlsx";
  batch.stored_path = "/tmp/forras.xlsx";
  batch.status = std::move(status);
  batch.imported_count = imported;
  // Equal to the imported count, which makes the batch look as if no row had been skipped.
  batch.row_count = imported;
  batch.created_at = created_at;
  batch.workspace_id = project;
  return insert_row(db, batch);
}

// A successful import of each key, one minute apart.
inline void import_sources(Session& db, const std::vector<std::string>& keys) {
  unsigned minute = 0;
  // The stamps rise in the order of the keys, the first at 08:00, so no two batches tie on time.
  // The minute isn't carried into the hour, so keep the list to 60 keys at most.
  for (const std::string& key : keys) add_batch(db, key, "Importálva", 5, at(2025, 9, 1, 8, minute++));
}

inline std::int64_t add_source(Session& db, std::string key, std::string status, std::int64_t rows,
                               DateTime created_at) {
  ImportSource source;
  source.source_key = std::move(key);
  source.source_name = "Forrás";
  source.filename = "forras.xlsx";
  source.stored_path = "/tmp/forras.xlsx";
  source.status = std::move(status);
  source.row_count = rows;
  source.created_at = created_at;
  return insert_row(db, source);
}

// An omitted class or group is stored as null, while an empty teacher name stays an empty string.
// The hour sums give each of these cases a label of its own.
inline std::int64_t add_assignment(Session& db, std::string teacher, std::string subject, double hours,
                                   std::optional<std::string> class_name = {},
                                   std::optional<std::string> group_name = {}) {
  TimetableTeachingAssignment assignment;
  assignment.teacher_name = std::move(teacher);
  assignment.subject_name = std::move(subject);
  assignment.weekly_hours = hours;
  assignment.class_name = std::move(class_name);
  assignment.group_name = std::move(group_name);
  return insert_row(db, assignment);
}

inline std::int64_t add_card(Session& db, std::string teacher, std::string subject, bool placed) {
  TimetableLessonCard card;
  card.teacher_name = std::move(teacher);
  card.subject_name = std::move(subject);
  card.is_placed = placed;
  return insert_row(db, card);
}

inline std::int64_t add_conflict(Session& db, std::string severity, std::string title, DateTime created_at) {
  TimetableConflict conflict;
  conflict.severity = std::move(severity);
  // The type and description are the same for each conflict, whatever its title says, so tests
  // should tell conflicts apart by title or severity.
  conflict.conflict_type = "teacher";
  conflict.title = std::move(title);
  conflict.description = "leírás";
  conflict.created_at = created_at;
  return insert_row(db, conflict);
}

inline std::int64_t add_export_row(Session& db, std::string type, std::string filename, DateTime created_at) {
  ExportLog log;
  log.export_type = std::move(type);
  // Copied rather than moved, because the path on the next line is still built from it.
  log.filename = filename;
  log.path = "/tmp/" + filename;
  log.created_at = created_at;
  return insert_row(db, log);
}

}  // namespace dorvas::testing
