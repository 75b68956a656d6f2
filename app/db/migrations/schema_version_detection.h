#pragma once
// Which schema version a database holds, from its `schema_migrations` history or, without history, by
// recognising the unversioned schema of version 1.

#include <array>
#include <span>
#include <string_view>

#include "app/db/connection.h"
#include "app/db/migrations/migration_plan.h"

namespace dorvas {

// The tables an unversioned database must have to be recognised as version 1.
inline constexpr std::array<std::string_view, 10> MINIMUM_LEGACY_TABLES = {"students",
                                                                           "employees",
                                                                           "export_logs",
                                                                           "app_settings",
                                                                           "data_quality_issues",
                                                                           "timetable_conflicts",
                                                                           "timetable_placements",
                                                                           "timetable_workspaces",
                                                                           "timetable_lesson_cards",
                                                                           "timetable_teaching_assignments"};

namespace migration_detail {

// The version of the database on `connection`, checked against `history` (expected_history):
// - no tables: 0;
// - history rows: they must ascend strictly by version (else duplicate_or_unordered_migrations) and
//   row i must equal history[i] in id, version and checksum; at the first row that does not, or that
//   lies beyond `history`, future_schema when its version exceeds CURRENT_SCHEMA_VERSION, else
//   unknown_migration. The version is the last row's. Rows that cannot be read or hold values of the
//   wrong type: invalid_migration_metadata;
// - no rows (no table or an empty one): 1 when the tables are a recognisable unversioned schema, else
//   unsupported_old_schema, ambiguous_unversioned_schema, unknown_legacy_columns or
//   unsupported_legacy_shape (checked in this order).
// Throws DatabaseMigrationError with those categories; other library errors are DatabaseError. Reads only.
int detect_schema_version(Connection& connection, std::span<const MigrationRecord> history);

}  // namespace migration_detail
}  // namespace dorvas
