#pragma once
// The persons a people export writes: those the student or employee list shows for the list page's
// query parameters, in its order.
//
// The people lists own the filter set (every filter, quick filter and sort of the list pages); until
// their query is shared with the exports, these give every person of the selected school year in the
// lists' default order (full name in Hungarian order, then id) and ignore `filters`.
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
