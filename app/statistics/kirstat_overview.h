#pragma once
// The KIR-STAT overview: the prepared items counted by status, a completion percentage, the state of the
// main import sources, the finding counts and one summary per preparation page.
//
// Reads the database (the global import batches of the source keys, every finding's severity) and
// writes nothing. Runs on the session's thread. DatabaseError passes through.

#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/session.h"
#include "app/statistics/kirstat_pages.h"

namespace dorvas {

// `kirstat_overview`: the mapping with total_items, completion_percent, automatically_calculated,
// manual_needed, missing_export_items, errors, warnings, sources, source_ready_count,
// missing_source_count, form_groups and export_ready, over `pages` (built with kirstat_pages when
// empty).
//   completion_percent: (calculable + 0.55 × partly calculable) ÷ items × 100, a whole number with an
//     exact tie going to the even one; 0 without items.
//   sources: one record {key, name, status "Rendben"/"Hiányzik", state ready/missing, last_import, rows}
//     per source key with an import-catalogue card, in the order student, employee, kirstat_full,
//     kreta_students, kreta_employees (kreta_classes, _groups, _subjects and _rooms have no card). A source
//     is imported when its newest global batch, whatever its status, has a status beginning with
//     "Import"; its imported count is not looked at.
//   errors / warnings: findings of any review status whose lower-cased severity contains "hiba",
//     "kritikus" or "error" / "figyelmezt", "gyanús" or "warning".
//   form_groups: per page {key, name, description, ready, total, pending, state}; name and description
//     are the title split at its first " - " (both the whole title without one); state ready when nothing
//     is pending, attention when some items are ready, else missing.
//   export_ready: no errors and no item needing a missing export.
nlohmann::ordered_json kirstat_overview(Session& db, const std::vector<KirstatPage>& pages = {});

}  // namespace dorvas
