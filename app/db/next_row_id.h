#pragma once
// The id SQLite gives the next row of a table whose INTEGER PRIMARY KEY has no AUTOINCREMENT: one above
// the largest id in the table, over every school year (the scope policy would hide other years' rows and
// so name an id already taken), 1 for an empty table. Lets a caller know a new row's id before it writes
// it, so that a change computed in memory and the same change written agree.

#include <cstdint>

#include "app/db/session.h"

namespace dorvas {

// For `timetable_placements`. Reads only (raw SQL, never scoped).
std::int64_t next_placement_id_unscoped(Session& session);

}  // namespace dorvas
