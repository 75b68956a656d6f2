/*
 * Loads the students or employees for the list exports, sorted by full name under Hungarian
 * collation; one template does the work for both.
 */
#include "app/services/exports/person_list_source.h"

#include <stdexcept>

#include "app/models/row_mapping.h"
#include "app/models/schema.h"

namespace dorvas {
namespace {

template <class Person>
std::vector<Person> in_list_order(Session& session, std::string_view table_name) {
  const TableDef* table = find_table(table_name);
  // An unknown table name is a programming error rather than bad data, hence logic_error.
  if (table == nullptr) throw std::logic_error("schema table missing: " + std::string(table_name));
  std::vector<Person> persons;
  // The id settles the order of persons with the same full name, so repeated calls list them
  // alike.
  for (const Row& row : session.select(
           Query(*table).order_by("full_name", Direction::asc, Collation::hungarian).order_by("id"))) {
    persons.push_back(from_row<Person>(row.values()));
  }
  return persons;
}

}  // namespace

std::vector<Student> listed_students(Session& session, const QueryParams&) {
  return in_list_order<Student>(session, "students");
}

std::vector<Employee> listed_employees(Session& session, const QueryParams&) {
  return in_list_order<Employee>(session, "employees");
}

}  // namespace dorvas
