#pragma once
// The persons a people export writes: those the student or employee list shows for the list page's
// query parameters (get_students / get_employees of people_lists.h, every filter, quick filter and sort
// of the list pages, each name with its last value), in the list's order, with their stored registry
// rows (the flag cells need them).
//
// Reads only, through the session's query builder. DatabaseError passes to the caller. Single-threaded.

#include <vector>

#include "app/app/page_request.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

std::vector<Student> listed_students(Session& session, const QueryParams& filters);
std::vector<Employee> listed_employees(Session& session, const QueryParams& filters);

}  // namespace dorvas
