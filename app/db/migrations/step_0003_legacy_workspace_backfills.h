#pragma once
// Migration 0003 (version 2 to 3): timetable data from before timetable projects go into a project, then
// school data from before school years are attached to a school year.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/migrations/migration_plan.h"

namespace dorvas {

inline constexpr std::string_view LEGACY_TIMETABLE_PROJECT_NAME = "Alap órarend";
inline constexpr std::string_view ACTIVE_TIMETABLE_WORKSPACE_ID = "active_timetable_workspace_id";
inline constexpr std::string_view REIMPORT_FLAG_MIGRATED = "timetable_project_reimport_flag_migrated_v1";
inline constexpr std::string_view LEGACY_REIMPORT_REQUIRED = "timetable_legacy_reimport_required";

// Runs the timetable project backfill in a session of its own and commits it, then
// migrate_legacy_single_year_data in a fresh session (its errors pass on, rolled back in that session).
// Both sessions are unpinned. Throws DatabaseError and whatever the single-year migration throws.
void run_legacy_workspace_backfills(const MigrationStepContext& context);

// The raw JSON of a master-data item without an import batch, as the backfill rewrites it: `raw` parsed
// (text that is not a JSON object counts as {}), "source_type": "manual" and "timetable_workspace_id":
// `project_id` added where missing, members in their order, non-ASCII characters as they are, ", " and
// ": " as separators. `workspace_id` receives timetable_workspace_id when it then holds an integer.
std::string backfill_master_data_json(std::string_view raw, std::int64_t project_id,
                                      std::optional<std::int64_t>& workspace_id);

}  // namespace dorvas
