/*
 * Brings the foreign keys of a working copy in line with the schema and repairs the rows that
 * break them. The tables are rebuilt first, because the check that finds violations works from the
 * keys the tables declare. collect_violations then yields raw rows and counted groups: the groups
 * decide whether repair is allowed at all, the raw rows say what to change, and the groups end up
 * as a report in app_settings. Rebuild, repair and report share one transaction, while the final
 * checks run after its commit. inspect_copy uses the same collection step without changing
 * anything.
 */
#include "app/db/migrations/step_0004_foreign_key_reconciliation.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <tuple>

#include "app/core/logging.h"
#include "app/core/on_failure.h"
#include "app/db/engine.h"
#include "app/db/migrations/migration_engine.h"
#include "app/db/migrations/migration_error.h"
#include "app/db/migrations/migration_files.h"
#include "app/db/migrations/migration_sqlite.h"
#include "app/db/migrations/schema_introspection.h"
#include "app/models/schema.h"

namespace dorvas {

namespace {

using migration_detail::database_foreign_keys;
using migration_detail::int_value;
using migration_detail::quote_identifier;
using migration_detail::schema_foreign_keys;
using migration_detail::table_columns;
using migration_detail::text_value;

// Compares ASCII ranges directly, so the result does not depend on the locale. An empty name is
// refused.
bool is_safe_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += quote_identifier(name);
  }
  return out;
}

// Names the table's final name, so it can run only once the rebuilt table carries that name. The
// WHERE clause keeps a partial index partial; for a unique index, losing it would widen the
// constraint to all rows.
std::string create_index_sql(const TableDef& table, const IndexDef& index) {
  std::string sql = std::string(index.unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX") + " IF NOT EXISTS " +
                    quote_identifier(index.name) + " ON " + quote_identifier(table.name) + " (" +
                    quoted_list(index.columns) + ")";
  if (!index.where.empty()) sql += " WHERE " + index.where;
  return sql;
}

// Copies the rows into a new table made from the schema, then puts that table in the old one's
// place. Enforcement must be off on this connection: with it on, SQLite's DROP TABLE first deletes
// the rows implicitly, which can trigger actions on child tables or fail.
void rebuild_table(Connection& connection, const TableDef& table) {
  const std::vector<std::string> stored = table_columns(connection, table.name);
  std::vector<std::string> kept;
  for (const std::string& column : stored) {
    if (table.column(column) != nullptr) {
      kept.push_back(column);
      continue;
    }
    // The rebuilt table has only the schema's columns. What an older release kept beside them stays in
    // the verified pre-migration backup; the log says where to look for it.
    const std::vector<Row> filled = connection.query(
        "SELECT count(*) FROM " + quote_identifier(table.name) + " WHERE " + quote_identifier(column) +
        " IS NOT NULL AND " + quote_identifier(column) + " <> ''");
    module_logger("migrations")
        ->warn("foreign-key rebuild dropped column {}.{} holding {} non-empty values", table.name, column,
               int_value(filled.at(0).at(0)));
  }

  // Only the name differs from the schema's definition, so the regular DDL generator writes the
  // new table with the schema's keys and constraints.
  TableDef temporary = table;
  temporary.name = std::string(REBUILD_TABLE_PREFIX) + table.name;
  const std::vector<std::string> ddl = table_ddl(temporary);
  const std::string expected_head = "CREATE TABLE " + quote_identifier(temporary.name);
  // rfind with position 0 is a prefix test. It makes sure that the first statement creates the
  // temporary table, since that is the one statement of the list run here.
  if (ddl.empty() || ddl.front().rfind(expected_head, 0) != 0) {
    throw DatabaseMigrationError("foreign_key_table_rebuild_failed");
  }
  // A leftover table of this name would make the CREATE fail.
  connection.execute_script("DROP TABLE IF EXISTS " + quote_identifier(temporary.name));
  connection.execute_script(ddl.front());
  // The same list serves both sides of the copy, so values are matched by name even if the column
  // order changed. A schema column the stored table lacks is left out and takes its default; if it
  // is NOT NULL without one, the INSERT fails as soon as there is a row.
  const std::string columns = quoted_list(kept);
  connection.execute_script("INSERT INTO " + quote_identifier(temporary.name) + " (" + columns + ") SELECT " +
                            columns + " FROM " + quote_identifier(table.name));
  // Must follow the copy and precede the rename, which needs the name to be free. The drop also
  // removes the old indexes.
  connection.execute_script("DROP TABLE " + quote_identifier(table.name));
  connection.execute_script("ALTER TABLE " + quote_identifier(temporary.name) + " RENAME TO " +
                            quote_identifier(table.name));
  // Comes last because index names are unique within a database: while the old table existed, IF
  // NOT EXISTS would have skipped an index of the same name.
  for (const IndexDef& index : table_indexes(table)) {
    if (!index.name.empty()) connection.execute_script(create_index_sql(table, index));
  }
}

void rebuild_foreign_key_contract(Connection& connection) {
  for (const TableDef& table : schema_tables()) {
    // No columns means the table does not exist in this database; it is not created here.
    if (table_columns(connection, table.name).empty()) continue;
    // A table whose keys already match is left alone, so a second run rebuilds nothing.
    if (database_foreign_keys(connection, table.name) == schema_foreign_keys(table)) continue;
    rebuild_table(connection, table);
  }
}

// Replaces the value of an earlier run instead of failing on the existing key. The caller runs it
// before COMMIT, so the report and the repairs it counts are stored or rolled back together.
void write_report(Connection& connection, const std::vector<ViolationGroup>& groups) {
  const std::string updated = migration_detail::utc_iso_text(std::chrono::system_clock::now());
  connection.execute(
      "INSERT INTO app_settings (key, value, updated_at) VALUES (?, ?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      {Value(std::string(RECONCILIATION_COUNTS_SETTING)), Value(reconciliation_counts_json(groups)),
       Value(updated)});
}

}  // namespace

// Rules belong to a key, not to a table: a target_memberships row loses its student_id when the
// student is missing, but is deleted when its schedule target is. A SET_NULLABLE_REFERENCE_TO_NULL
// entry needs a column that accepts NULL, or the repair's UPDATE fails.
const std::vector<ReconciliationRule>& reconciliation_registry() {
  static const std::vector<ReconciliationRule> registry = {
      {"students", "import_batch_id", "import_batches", SET_NULLABLE_REFERENCE_TO_NULL},
      {"employees", "import_batch_id", "import_batches", SET_NULLABLE_REFERENCE_TO_NULL},
      {"import_sources", "import_batch_id", "import_batches", SET_NULLABLE_REFERENCE_TO_NULL},
      {"kreta_master_data", "import_batch_id", "import_batches", SET_NULLABLE_REFERENCE_TO_NULL},
      {"field_values", "source_record_id", "source_records", SET_NULLABLE_REFERENCE_TO_NULL},
      {"target_memberships", "student_id", "students", SET_NULLABLE_REFERENCE_TO_NULL},
      {"timetable_teaching_assignments", "import_batch_id", "import_batches", SET_NULLABLE_REFERENCE_TO_NULL},
      {"timetable_teaching_assignments", "schedule_target_id", "schedule_targets",
       SET_NULLABLE_REFERENCE_TO_NULL},
      {"timetable_lesson_cards", "assignment_id", "timetable_teaching_assignments",
       SET_NULLABLE_REFERENCE_TO_NULL},
      {"timetable_lesson_cards", "schedule_target_id", "schedule_targets", SET_NULLABLE_REFERENCE_TO_NULL},
      {"timetable_lesson_cards", "parallel_block_id", "parallel_blocks", SET_NULLABLE_REFERENCE_TO_NULL},
      {"timetable_placements", "schedule_target_id", "schedule_targets", SET_NULLABLE_REFERENCE_TO_NULL},
      {"student_source_links", "student_id", "students", DELETE_REGENERABLE_CHILD},
      {"student_source_links", "source_record_id", "source_records", DELETE_REGENERABLE_CHILD},
      {"employee_source_links", "employee_id", "employees", DELETE_REGENERABLE_CHILD},
      {"employee_source_links", "source_record_id", "source_records", DELETE_REGENERABLE_CHILD},
      {"entity_merge_suggestions", "source_record_id", "source_records", DELETE_REGENERABLE_CHILD},
      {"parallel_block_items", "parallel_block_id", "parallel_blocks", DELETE_REGENERABLE_CHILD},
      {"parallel_block_items", "schedule_target_id", "schedule_targets", DELETE_REGENERABLE_CHILD},
      {"schedule_target_class_links", "schedule_target_id", "schedule_targets", DELETE_REGENERABLE_CHILD},
      {"schedule_target_class_links", "class_target_id", "schedule_targets", DELETE_REGENERABLE_CHILD},
      {"target_memberships", "schedule_target_id", "schedule_targets", DELETE_REGENERABLE_CHILD},
      {"timetable_placements", "lesson_card_id", "timetable_lesson_cards", DELETE_REGENERABLE_CHILD},
  };
  return registry;
}

// All three names must match, so a listed column that refers to another table than the listed one
// does not inherit the rule. The workspace columns are tested after the registry, so a listed rule
// for such a column would win.
std::string_view reconciliation_category(std::string_view child_table, std::string_view child_column,
                                         std::string_view referenced_table) {
  for (const ReconciliationRule& rule : reconciliation_registry()) {
    if (rule.child_table == child_table && rule.child_column == child_column &&
        rule.referenced_table == referenced_table) {
      return rule.category;
    }
  }
  if (child_column == "workspace_id" || child_column == "school_year_workspace_id") return REJECT_AMBIGUOUS;
  return UNSUPPORTED_VIOLATION;
}

ViolationReport collect_violations(Connection& connection) {
  ViolationReport report;
  // Each row holds the child table, the rowid, the parent table and the key number, which is the
  // id that foreign_key_list uses.
  for (const Row& row : connection.query("PRAGMA foreign_key_check")) {
    report.raw.push_back(RawViolation{text_value(row.at(0)), int_value(row.at(1)), text_value(row.at(2)),
                                      static_cast<int>(int_value(row.at(3)))});
  }

  // child table -> key number -> (child column, declared referenced table)
  std::map<std::string, std::map<int, std::pair<std::string, std::string>>> keys;
  using GroupKey = std::tuple<std::string, std::string, int, std::string, std::string>;
  // The ordered map gives the groups their ascending order.
  std::map<GroupKey, std::int64_t> counts;
  for (const RawViolation& violation : report.raw) {
    // These values stay when the table name is refused or the key number is not found, which makes
    // the group one that cannot be repaired.
    std::string column = "unknown";
    std::string category(UNSUPPORTED_VIOLATION);
    if (is_safe_name(violation.child_table)) {
      // The key list is read once per child table, at its first violation. A table that lists no
      // keys keeps an empty entry and is not queried again.
      auto [found, inserted] = keys.try_emplace(violation.child_table);
      if (inserted) {
        for (const Row& fk :
             connection.query("PRAGMA foreign_key_list(" + quote_identifier(violation.child_table) + ")")) {
          const int id = static_cast<int>(int_value(fk.at(0)));
          // The list has one row per column of a key, numbered from 0 in the second field. Taking
          // number 0 means a key over several columns is represented by its first column.
          if (int_value(fk.at(1)) == 0) found->second[id] = {text_value(fk.at(3)), text_value(fk.at(2))};
        }
      }
      const auto key = found->second.find(violation.constraint_index);
      if (key != found->second.end()) {
        column = key->second.first;
        // The rule is looked up with the table declared in the key list, not with the parent name
        // from the check's row.
        category = std::string(reconciliation_category(violation.child_table, column, key->second.second));
      }
    }
    // Three students rows with a missing import batch become one group with count 3, since rows of
    // the same key differ only in rowid.
    ++counts[GroupKey{violation.child_table, violation.parent_table, violation.constraint_index, column,
                      category}];
  }
  for (const auto& [key, count] : counts) {
    report.groups.push_back(ViolationGroup{std::get<0>(key), std::get<1>(key), std::get<2>(key),
                                           std::get<3>(key), std::get<4>(key), count});
  }
  return report;
}

// Decides on all groups before touching a row. The check is not repeated here, so a reference left
// dangling by one of the deletions shows up only in the caller's final check.
std::vector<ViolationGroup> reconcile_supported_violations(Connection& connection) {
  const ViolationReport report = collect_violations(connection);
  std::map<std::tuple<std::string, int>, const ViolationGroup*> by_key;
  for (const ViolationGroup& group : report.groups) {
    if (group.category == REJECT_AMBIGUOUS || group.category == UNSUPPORTED_VIOLATION) {
      throw DatabaseMigrationError("foreign_key_reconciliation_rejected");
    }
    // Table and key number are enough to find the group, because column, parent and category all
    // follow from them. The pointers stay valid because `report` outlives the map and is not
    // modified.
    by_key[{group.child_table, group.constraint_index}] = &group;
  }
  std::set<std::pair<std::string, std::int64_t>> deleted;
  for (const RawViolation& violation : report.raw) {
    const ViolationGroup& group = *by_key.at({violation.child_table, violation.constraint_index});
    // A row appears once for each key it breaks. A student_source_links row lacking both its
    // student and its source record is listed twice; the second entry is skipped. The same test
    // spares a pointless update of a row already deleted.
    if (deleted.count({violation.child_table, violation.rowid}) != 0) continue;
    const std::string table = quote_identifier(violation.child_table);
    if (group.category == DELETE_REGENERABLE_CHILD) {
      connection.execute("DELETE FROM " + table + " WHERE rowid = ?", {Value(violation.rowid)});
      deleted.insert({violation.child_table, violation.rowid});
    } else {
      // A key with a NULL column is not checked, so this settles the violation and keeps the rest
      // of the row. A row that breaks two such keys gets one update for each.
      connection.execute(
          "UPDATE " + table + " SET " + quote_identifier(group.child_column) + " = NULL WHERE rowid = ?",
          {Value(violation.rowid)});
    }
  }
  return report.groups;
}

// The key number and column are left out, so two groups can look alike:
// schedule_target_class_links has two keys to schedule_targets, and violations of both give two
// objects that can differ only in count.
std::string reconciliation_counts_json(const std::vector<ViolationGroup>& groups) {
  const auto text = [](const std::string& value) { return nlohmann::json(value).dump(-1, ' ', true); };
  std::string out = "[";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const ViolationGroup& group = groups[i];
    if (i != 0) out += ", ";
    out += "{\"category\": " + text(group.category) + ", \"child_table\": " + text(group.child_table) +
           ", \"count\": " + std::to_string(group.count) + ", \"parent_table\": " + text(group.parent_table) +
           "}";
  }
  return out + "]";
}

void run_foreign_key_reconciliation(const MigrationStepContext& context) {
  context.engine->dispose();
  // Opened without enforcement because the tables are dropped and rebuilt while rows may still
  // refer to missing parents.
  Connection connection = Connection::open(context.working_copy, ReadOnly::no, EnforceForeignKeys::no);
  // SQLite's table changes are transactional, so a failure halfway also undoes the rebuilds
  // already done.
  connection.execute_script("BEGIN");
  {
    OnFailure roll_back([&] {
      // SQLite ends the transaction by itself on some errors, and a ROLLBACK without one would
      // fail in turn.
      if (connection.in_transaction()) connection.execute_script("ROLLBACK");
    });
    rebuild_foreign_key_contract(connection);
    // The argument is evaluated first, so the repairs are done before the report is written, and a
    // rejected violation leaves no report.
    write_report(connection, reconcile_supported_violations(connection));
    connection.execute_script("COMMIT");
  }
  // Has to wait until after COMMIT, because SQLite ignores a change of foreign_keys inside a
  // transaction. A failure from here on no longer undoes the changes in the working copy.
  try {
    enable_and_verify_foreign_keys(connection.handle());
  } catch (const ForeignKeyEnforcementError&) {
    throw DatabaseMigrationError("foreign_key_reconciliation_rejected");
  }
  // Switching enforcement on does not test the rows already stored, so they are checked
  // explicitly.
  if (!connection.query("PRAGMA foreign_key_check").empty()) {
    throw DatabaseMigrationError("foreign_key_violations_remain");
  }
  if (!migration_detail::integrity_ok(connection)) throw DatabaseMigrationError("integrity_check_failed");
}

// The schema verdict is filled in first and is kept in every result returned, including that for
// an empty file.
ForeignKeyInspection inspect_copy(const std::filesystem::path& database) {
  const SchemaInspection schema = inspect_database(database);
  ForeignKeyInspection result;
  result.schema_version = schema.version;
  result.supported = schema.supported;
  std::error_code error;
  // The error_code overloads report a failure without throwing. A failed file_size returns the
  // largest value, not 0, so such a file goes on to the open below.
  if (!std::filesystem::exists(database, error) || std::filesystem::file_size(database, error) == 0) {
    result.integrity = "empty";
    return result;
  }
  try {
    Connection connection = Connection::open(database, ReadOnly::yes, EnforceForeignKeys::no);
    result.integrity = migration_detail::integrity_ok(connection) ? "ok" : "failed";
    result.violations = collect_violations(connection).groups;
  } catch (const DatabaseError&) {
    // The text is still empty if opening or the integrity check failed, which gives "unknown". A
    // verdict reached before a later error is kept.
    result.integrity = result.integrity.empty() ? "unknown" : result.integrity;
    result.violations.clear();
  } catch (const DatabaseMigrationError&) {
    result.violations.clear();
  }
  // Summed after the error handling, so a cleared list gives 0. Counts of 3 and 2 give 5.
  for (const ViolationGroup& group : result.violations) result.violation_count += group.count;
  return result;
}

}  // namespace dorvas
