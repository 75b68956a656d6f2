/*
 * Confines builder statements to the school year a session is pinned to. before_statement sorts a
 * statement by kind: reads gain a year condition, bulk writes gain it after an access check, and
 * writes of one row go through guard_object_write, which also compares years and refuses a
 * mismatch. The pin and the bypass and checking flags live in the session's information, which the
 * policy shares with the workspace functions. ScopedSessionFlag sets such a flag for a block and
 * puts the earlier state back.
 */
#include "app/db/school_year_scope.h"

#include <algorithm>
#include <array>

#include "app/db/school_year_workspaces.h"
#include "app/db/session.h"

namespace dorvas {

namespace {

// Matched against TableDef::name. A table listed here can be written by a pinned session only when
// its year's setup is completed. Findings are absent because their entity type decides row by row.
constexpr std::array<std::string_view, 11> kTimetableTables = {
    "timetable_workspaces",
    "kreta_master_data",
    "schedule_targets",
    "target_memberships",
    "schedule_target_class_links",
    "parallel_blocks",
    "parallel_block_items",
    "timetable_teaching_assignments",
    "timetable_lesson_cards",
    "timetable_placements",
    "timetable_conflicts",
};

constexpr std::string_view kFindingsTable = "data_quality_issues";
constexpr std::string_view kExportLogsTable = "export_logs";
constexpr std::string_view kTimetableEntityType = "timetable";

// The value assigned to `column` in `values`, or nullptr.
Value* assigned(Assignments& values, std::string_view column) {
  // The pointer leads into `values`, so appending to the list may invalidate it.
  for (auto& [name, value] : values) {
    if (name == column) return &value;
  }
  return nullptr;
}

bool is_year(const Value& value, std::int64_t year) {
  // NULL or another type counts as a different year, which is why a pinned session cannot change
  // an unassigned stored row.
  const auto* id = std::get_if<std::int64_t>(&value);
  return id != nullptr && *id == year;
}

bool is_timetable_entity(const Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr && *text == kTimetableEntityType;
}

// The access check of the hooks, not started again while one is running.
void check_access(Session& session, bool setup_required) {
  if (session.info().flag(info_keys::WORKSPACE_GUARD_CHECKING)) return;
  // The guard object clears the flag again even when the check throws, so a refusal does not
  // switch off later checks.
  ScopedSessionFlag checking(session, info_keys::WORKSPACE_GUARD_CHECKING);
  require_workspace_access(session, AccessIntent::write,
                           setup_required ? SetupRequired::yes : SetupRequired::no);
}

// insert / update_row / delete_row: one object written through a pinned session.
void guard_object_write(Session& session, TableStatement& statement, std::int64_t pinned) {
  // Works in three steps: settle the row's year, decide whether the row belongs to the timetable,
  // then run the access check. The first step can alter an insert's values or add a condition to
  // the statement.
  const TableDef& table = *statement.table;
  const bool findings = table.name == kFindingsTable;
  bool timetable_row = is_timetable_table(table);

  if (statement.kind == StatementKind::insert) {
    if (Value* year = assigned(statement.values, SCHOOL_YEAR_COLUMN)) {
      // With the session pinned to 7, a missing or NULL year becomes 7, a 7 passes, and an 8 is
      // refused.
      if (is_null(*year)) {
        *year = pinned;
      } else if (!is_year(*year, pinned)) {
        throw WorkspaceAccessError::other_workspace();
      }
    } else {
      statement.values.emplace_back(std::string(SCHOOL_YEAR_COLUMN), pinned);
    }
    if (findings) {
      if (const Value* entity = assigned(statement.values, "entity_type"))
        timetable_row = timetable_row || is_timetable_entity(*entity);
    }
  } else {
    // A changed or deleted row: its stored year decides, read past the scoping.
    const std::string& key = table.primary_key.front();
    std::vector<std::string> columns{std::string(SCHOOL_YEAR_COLUMN)};
    if (findings) columns.emplace_back("entity_type");
    // Without include_all_workspaces the policy would add the pinned year to this lookup as well.
    // A row of another year would then look nonexistent, and the write would go on instead of
    // being refused.
    const auto stored = session.select_first(
        Query(table).where_eq(key, statement.primary_key).select_columns(columns).include_all_workspaces());
    // A row that is not found raises no error here.
    if (stored && !is_year((*stored)[SCHOOL_YEAR_COLUMN], pinned)) {
      throw WorkspaceAccessError::other_workspace();
    }
    const Value* new_entity = nullptr;
    if (statement.kind == StatementKind::update_row) {
      // Leaving the year out of an update is fine, but setting it to NULL is refused like a move
      // to another year.
      if (const Value* year = assigned(statement.values, SCHOOL_YEAR_COLUMN);
          year && !is_year(*year, pinned)) {
        throw WorkspaceAccessError::other_workspace();
      }
      new_entity = findings ? assigned(statement.values, "entity_type") : nullptr;
    }
    if (findings) {
      // An entity type assigned by the update takes precedence over the stored one, which is
      // consulted when the update leaves it alone or the row is deleted.
      if (new_entity != nullptr) {
        timetable_row = timetable_row || is_timetable_entity(*new_entity);
      } else if (stored) {
        timetable_row = timetable_row || is_timetable_entity((*stored)["entity_type"]);
      }
    }
    // The row was checked above; the condition keeps the statement confined all the same.
    statement.conditions.push_back(Condition::eq(std::string(SCHOOL_YEAR_COLUMN), pinned));
  }

  // Export-log rows are stamped and confined, but exempt from the access check.
  if (table.name == kExportLogsTable) return;
  check_access(session, timetable_row);
}

}  // namespace

const std::vector<const TableDef*>& workspace_scoped_tables() {
  // Built once on first use, keeping schema order. The pointers refer to the schema's own tables,
  // so callers must not free them.
  static const std::vector<const TableDef*> tables = [] {
    std::vector<const TableDef*> scoped;
    for (const TableDef& table : schema_tables()) {
      if (table.school_year_scoped) scoped.push_back(&table);
    }
    return scoped;
  }();
  return tables;
}

bool is_timetable_table(const TableDef& table) {
  return std::find(kTimetableTables.begin(), kTimetableTables.end(), table.name) != kTimetableTables.end();
}

void SchoolYearScopePolicy::before_statement(Session& session, TableStatement& statement) const {
  if (!statement.table->school_year_scoped) return;
  const SessionInfo& info = session.info();
  // Tested before the pin, so work under the bypass may touch several years even in a pinned
  // session.
  if (info.flag(info_keys::WORKSPACE_GUARD_BYPASS)) return;
  const std::optional<std::int64_t> pinned = info.integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID);

  switch (statement.kind) {
    case StatementKind::select:
    case StatementKind::count:
      // An unpinned read is left as it is, so it sees rows of every year as well as unassigned
      // ones.
      if (statement.include_all_workspaces || !pinned) return;
      statement.conditions.push_back(Condition::eq(std::string(SCHOOL_YEAR_COLUMN), *pinned));
      return;

    case StatementKind::update_where:
    case StatementKind::delete_where:
      if (statement.include_all_workspaces) return;
      if (!pinned) {
        // The presence of the key is tested, not its value.
        if (info.contains(info_keys::WORKSPACE_MIGRATION_REQUIRED)) {
          throw WorkspaceAccessError::no_selected_workspace();
        }
        return;
      }
      // Findings are never setup-gated by statement, whatever their entity type.
      check_access(session, is_timetable_table(*statement.table));
      statement.conditions.push_back(Condition::eq(std::string(SCHOOL_YEAR_COLUMN), *pinned));
      return;

    case StatementKind::insert:
    case StatementKind::update_row:
    case StatementKind::delete_row:
      if (!pinned) {
        if (info.contains(info_keys::WORKSPACE_MIGRATION_REQUIRED)) {
          throw WorkspaceAccessError::migration_required();
        }
        return;
      }
      // Unlike the bulk kinds above, writing a row of another year is an error here rather than a
      // silent no-match.
      guard_object_write(session, statement, *pinned);
      return;
  }
}

std::shared_ptr<const ScopePolicy> school_year_scope_policy() {
  static const std::shared_ptr<const ScopePolicy> policy = std::make_shared<SchoolYearScopePolicy>();
  return policy;
}

ScopedSessionFlag::ScopedSessionFlag(Session& session, std::string_view key) : session_(session), key_(key) {
  // The earlier value is kept so that guards on the same key can nest: the inner one puts back the
  // outer one's true instead of erasing it. `key` is held as a view, so its text must outlive the
  // guard.
  if (const Value* value = session_.info().find(key_)) {
    previous_ = *value;
    had_previous_ = true;
  }
  session_.info().set(key_, true);
}

ScopedSessionFlag::~ScopedSessionFlag() {
  if (had_previous_) {
    session_.info().set(key_, previous_);
  } else {
    // A key that was absent is removed rather than set to false, because some callers test for
    // presence.
    session_.info().erase(key_);
  }
}

}  // namespace dorvas
