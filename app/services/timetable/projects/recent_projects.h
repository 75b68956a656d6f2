#pragma once
// The selected school year's projects by their last change, for the readers that show the newest few (the
// dashboard's cards and activity list). Reads only.

#include <cstdint>
#include <vector>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

// At most `limit` projects of the year, most recently updated first, then highest id.
std::vector<TimetableWorkspace> recently_updated_projects(Session& session, std::int64_t limit);

}  // namespace dorvas
