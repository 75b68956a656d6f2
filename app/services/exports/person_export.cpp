/*
 * Turns students and employees into sheet rows, driven by a table of columns. person_row looks up
 * each column's field among the person's named values, and headers_of takes the titles from the
 * same table, so headers and cells line up. Flags take an extra step through source_row_carries,
 * which searches the stored source row. The finished rows go to write_xlsx, which cleans, saves
 * and logs them.
 */
#include "app/services/exports/person_export.h"

#include <algorithm>

#include "app/checks/raw_row_members.h"
#include "app/core/normalize.h"
#include "app/models/kir_columns.h"
#include "app/models/row_mapping.h"
#include "app/services/exports/export_log.h"
#include "app/services/exports/list_workbook.h"

namespace dorvas {
namespace {

template <std::size_t N>
std::vector<std::string> headers_of(const std::array<ListColumn, N>& columns) {
  std::vector<std::string> headers;
  for (const ListColumn& column : columns) headers.emplace_back(column.title);
  return headers;
}

// The keys a stored source row may hold a flag under: every registry header of the field, then the
// field's own name.
std::vector<std::string_view> flag_keys(std::string_view field) {
  // The views copy no text: the one added for field points at the caller's characters, which must
  // outlive the result.
  std::vector<std::string_view> keys;
  // The maps are searched whichever kind of person is exported, and a header that occurs in
  // several of them is listed once.
  for (const KindColumnMap& map : EXPORT_COLUMN_MAPS) {
    for (const KirColumn& column : map.columns) {
      if (column.field == field && std::find(keys.begin(), keys.end(), column.header) == keys.end())
        keys.push_back(column.header);
    }
  }
  keys.push_back(field);
  return keys;
}

bool source_row_carries(std::string_view raw_data_json, std::string_view field) {
  const std::vector<std::string_view> keys = flag_keys(field);
  const auto members = read_row_members(raw_data_json, keys);
  if (!members) return false;
  // One kept value under any of the keys is enough. Its meaning is not examined: a text that says
  // no counts as carried too, and the cell then shows the person's own flag.
  return std::any_of(members->begin(), members->end(), [](const std::optional<std::string>& member) {
    return member && clean_text(*member).has_value();
  });
}

template <class Person, std::size_t N>
std::vector<Value> person_row(const Person& person, const std::array<ListColumn, N>& columns) {
  const ColumnValues values = to_values(person);
  std::vector<Value> row;
  row.reserve(N);
  for (const ListColumn& column : columns) {
    // The match is by field name, so the order of the person's values does not matter. A column
    // whose field is not among them gives an empty cell instead of an error.
    const auto found = std::find_if(values.begin(), values.end(),
                                    [&](const auto& entry) { return entry.first == column.field; });
    Value value;
    if (found != values.end()) value = found->second;
    // Drops the flag whether it is true or false. A false with nothing in raw_data_json becomes an
    // empty cell, while a false backed by a kept source value stays false.
    if (is_bool_field(column.field) && !source_row_carries(person.raw_data_json, column.field)) {
      value = Value();
    }
    row.push_back(std::move(value));
  }
  return row;
}

}  // namespace

std::vector<std::string> student_export_headers() { return headers_of(STUDENT_DEFAULT_COLUMNS); }
std::vector<std::string> employee_export_headers() { return headers_of(EMPLOYEE_DEFAULT_COLUMNS); }

std::vector<Value> student_export_row(const Student& student) {
  return person_row(student, STUDENT_DEFAULT_COLUMNS);
}

std::vector<Value> employee_export_row(const Employee& employee) {
  std::vector<Value> row = person_row(employee, EMPLOYEE_DEFAULT_COLUMNS);
  // person_row gives one cell per column in the same order, so i addresses the same column in
  // both. Searching by field name keeps this right when columns are reordered.
  for (std::size_t i = 0; i < EMPLOYEE_DEFAULT_COLUMNS.size(); ++i) {
    if (EMPLOYEE_DEFAULT_COLUMNS[i].field != "job_category") continue;
    // Runs before write_xlsx applies clean_domain_text, so that step sees the label as already
    // cleaned here.
    std::optional<std::string> cleaned = clean_open_ended_label(row[i]);
    if (cleaned) {
      row[i] = std::move(*cleaned);
    } else {
      row[i] = std::monostate{};
    }
  }
  return row;
}

std::filesystem::path export_student_rows(Session& session, const std::vector<Student>& students,
                                          const std::optional<std::filesystem::path>& destination) {
  std::vector<std::vector<Value>> rows;
  rows.reserve(students.size());
  for (const Student& student : students) rows.push_back(student_export_row(student));
  // rows is moved because write_xlsx takes it by value and changes the cells in place.
  return write_xlsx(session, STUDENT_EXPORT_TYPE, STUDENT_EXPORT_SHEET, student_export_headers(),
                    std::move(rows), destination);
}

std::filesystem::path export_employee_rows(Session& session, const std::vector<Employee>& employees,
                                           const std::optional<std::filesystem::path>& destination) {
  std::vector<std::vector<Value>> rows;
  rows.reserve(employees.size());
  for (const Employee& employee : employees) rows.push_back(employee_export_row(employee));
  return write_xlsx(session, EMPLOYEE_EXPORT_TYPE, EMPLOYEE_EXPORT_SHEET, employee_export_headers(),
                    std::move(rows), destination);
}

}  // namespace dorvas
