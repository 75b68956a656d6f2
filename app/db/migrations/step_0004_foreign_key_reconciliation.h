#pragma once
// Migration 0004 (version 3 to 4): foreign-key reconciliation, and the foreign-key integrity tools it is
// built from (also used by the read-only foreign-key inspection command).
//
// Categories of a foreign key's violations:
//   "delete_regenerable_child"        the child row is deleted
//   "set_nullable_reference_to_null"  the child row's referring column is set to NULL
//   "reject_ambiguous"                refused (unlisted keys on workspace_id / school_year_workspace_id)
//   "unsupported_violation"           refused (every other unlisted or unresolvable key)

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/connection.h"
#include "app/db/migrations/migration_plan.h"

namespace dorvas {

inline constexpr std::string_view DELETE_REGENERABLE_CHILD = "delete_regenerable_child";
inline constexpr std::string_view SET_NULLABLE_REFERENCE_TO_NULL = "set_nullable_reference_to_null";
inline constexpr std::string_view REJECT_AMBIGUOUS = "reject_ambiguous";
inline constexpr std::string_view UNSUPPORTED_VIOLATION = "unsupported_violation";

inline constexpr std::string_view RECONCILIATION_COUNTS_SETTING = "migration_0004_reconciliation_counts";
// Prefix of the table a rebuild creates before it replaces the original.
inline constexpr std::string_view REBUILD_TABLE_PREFIX = "__dorvas_v4_";

struct ReconciliationRule {
  std::string_view child_table;
  std::string_view child_column;
  std::string_view referenced_table;
  std::string_view category;
};

// The 23 foreign keys whose violations may be repaired (RECONCILIATION_REGISTRY).
const std::vector<ReconciliationRule>& reconciliation_registry();

// The category of a resolved foreign key: the registry's, else REJECT_AMBIGUOUS for the child columns
// workspace_id and school_year_workspace_id, else UNSUPPORTED_VIOLATION.
std::string_view reconciliation_category(std::string_view child_table, std::string_view child_column,
                                         std::string_view referenced_table);

// One row of PRAGMA foreign_key_check.
struct RawViolation {
  std::string child_table;
  std::int64_t rowid = 0;
  std::string parent_table;
  int constraint_index = 0;
};

struct ViolationGroup {
  std::string child_table;
  std::string parent_table;  // as the check reports it
  int constraint_index = 0;  // the foreign key's number within the child table
  std::string child_column;  // "unknown" when the key cannot be resolved
  std::string category;
  std::int64_t count = 0;
  bool operator==(const ViolationGroup&) const = default;
};

struct ViolationReport {
  std::vector<RawViolation> raw;  // in the order the check lists them
  // Counted per (child table, parent table, key number, child column, category), sorted ascending by them.
  std::vector<ViolationGroup> groups;
};

// Runs PRAGMA foreign_key_check and resolves each key through PRAGMA foreign_key_list of its child
// table. A child table name that is not made of ASCII letters, digits and underscores, or a key number
// that is not listed, gives column "unknown" and UNSUPPORTED_VIOLATION. Changes nothing. Throws
// DatabaseError.
ViolationReport collect_violations(Connection& connection);

// Collects the violations and, unless a group is REJECT_AMBIGUOUS or UNSUPPORTED_VIOLATION (then it
// throws DatabaseMigrationError "foreign_key_reconciliation_rejected" having changed nothing), repairs
// them in the check's order: deletes each violating child row of a delete rule once, by rowid, and sets
// the referring column of a set-null rule to NULL. Returns the groups. Does not commit. Throws
// DatabaseError.
std::vector<ViolationGroup> reconcile_supported_violations(Connection& connection);

// The report setting's value: one object per group, in order, with the sorted keys category,
// child_table, count and parent_table, ", " and ": " as separators and non-ASCII characters escaped.
// No groups give "[]".
std::string reconciliation_counts_json(const std::vector<ViolationGroup>& groups);

// The step. On the working copy, in one transaction on a direct connection without enforcement (the
// engine's pooled connections are closed first):
//   1. rebuilds every existing schema table whose foreign-key signature differs from the schema's through
//      "__dorvas_v4_{table}", keeping the schema's columns of every row, then recreates its named indexes;
//      a table with a column outside the schema that holds a value is refused (data would be lost), a
//      column outside the schema that holds only NULL is dropped;
//   2. reconcile_supported_violations;
//   3. writes RECONCILIATION_COUNTS_SETTING (updated time: the migration's ISO UTC text) and commits;
//   4. switches enforcement on, then demands an empty foreign_key_check and a sound integrity check.
// Throws DatabaseMigrationError: "foreign_key_table_rebuild_failed" (the temporary table's statement
// cannot be produced, or a rebuild would drop a column holding data), "foreign_key_reconciliation_rejected"
// (unlisted or unresolved violations, or enforcement cannot be switched on),
// "foreign_key_violations_remain", "integrity_check_failed". Database errors pass through.
void run_foreign_key_reconciliation(const MigrationStepContext& context);

// The foreign-key inspection of a database file; opens it read-only and changes nothing.
struct ForeignKeyInspection {
  std::optional<int> schema_version;  // nullopt when it cannot be determined
  bool supported = false;
  // "ok" or "failed"; "empty" for a missing or 0-byte file, "unknown" for a file SQLite cannot read.
  std::string integrity;
  std::int64_t violation_count = 0;  // the sum of the group counts
  std::vector<ViolationGroup> violations;
};
ForeignKeyInspection inspect_copy(const std::filesystem::path& database);

}  // namespace dorvas
