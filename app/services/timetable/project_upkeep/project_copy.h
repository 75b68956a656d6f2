#pragma once
// Copying a timetable project with everything it holds.

#include <cstdint>
#include <string_view>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

// `duplicate_workspace`: refuses NOT_FOUND, then the name rules against every project of the source's
// school-year label (the source included). Inserts the copy (mode "copy", status "ready") and copies the
// source's import batches, import sources, project master data, schedule targets, class links, parallel
// blocks and their items, memberships, teaching assignments, lesson cards and placements, each row's ids
// mapped to the copies of the rows they name: a reference to a row that was not copied becomes null, links
// and block items go only with both ends, and a card's teacher, subject and room ids are mapped only when
// they name a copied master row (else they name a shared row of the school year and stay). Conflicts,
// export logs and per-project settings are not copied. All in one savepoint; commits, makes the copy the
// active project and binds it. On failure nothing of the copy stays.
TimetableWorkspace duplicate_workspace(Session& session, std::int64_t project_id, std::string_view name);

}  // namespace dorvas
