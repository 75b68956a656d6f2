#pragma once
// The student and employee list workbooks: the persons a list page shows, in its order, under the
// list's default columns (STUDENT_DEFAULT_COLUMNS, EMPLOYEE_DEFAULT_COLUMNS of kir_columns.h).
//
// Cell values: a column is read from the person's field of the same name; text cells are cleaned with
// clean_domain_text when written (list_workbook.h), and the employee job category is first cleaned with
// clean_open_ended_label. A flag field (BOOL_FIELDS) is left empty unless the person's stored source row
// (raw_data_json) holds a value that clean_text keeps under one of the registry headers that map to the
// field or under the field's own name: a flag the imported file did not carry is no "false". A stored
// row that cannot be read counts as empty.
//
// Threads: single-threaded, like the Session. Failures are not caught (list_workbook.h).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

inline constexpr std::string_view STUDENT_EXPORT_SHEET = "Tanulók";
inline constexpr std::string_view EMPLOYEE_EXPORT_SHEET = "Alkalmazottak";

// The headers of the two lists, in column order.
std::vector<std::string> student_export_headers();
std::vector<std::string> employee_export_headers();

// One sheet row per person (before the writer's text cleaning), in header order.
std::vector<Value> student_export_row(const Student& student);
std::vector<Value> employee_export_row(const Employee& employee);

// Writes `students` (already filtered and ordered as the list shows them) with export type "tanulok" and
// sheet "Tanulók" to `destination`, or into the export folder; records the export log row and commits.
std::filesystem::path export_student_rows(Session& session, const std::vector<Student>& students,
                                          const std::optional<std::filesystem::path>& destination);

// The same for employees: export type "alkalmazottak", sheet "Alkalmazottak".
std::filesystem::path export_employee_rows(Session& session, const std::vector<Employee>& employees,
                                           const std::optional<std::filesystem::path>& destination);

}  // namespace dorvas
