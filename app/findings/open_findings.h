#pragma once
// The one database-side test of an open finding: its status is empty or none of the exact stored
// not-an-error texts (PERSISTED_NOT_ERROR_VALUES, finding_status.h). Counts and filters that run in SQL
// use it; pages that fold a status in memory use canonical_finding_status instead.

#include "app/db/query.h"

namespace dorvas {

// status IS NULL OR status NOT IN (PERSISTED_NOT_ERROR_VALUES); an empty text is none of them.
Condition open_finding_condition();

}  // namespace dorvas
