#include "app/services/exports/person_list_source.h"

#include "app/services/people/people_lists.h"

namespace dorvas {

std::vector<Student> listed_students(Session& session, const QueryParams& filters) {
  return get_students(session, person_filters(filters), StoredRow::read);
}

std::vector<Employee> listed_employees(Session& session, const QueryParams& filters) {
  return get_employees(session, person_filters(filters), StoredRow::read);
}

}  // namespace dorvas
