#pragma once
// School-year scoping: the scope policy that every session of the program runs with (SessionLocal and
// get_db in database.h), confining each builder statement on the 24 school-year tables to the year the
// session is pinned to (Session::info() key school_year_workspace_id).
//
// What it does, by statement (TableStatement::kind), for a table with school_year_workspace_id:
//   select, count (also every subquery, so rows reached through an `in_query` condition and lookups by
//   primary key are confined too): a pinned session gets `school_year_workspace_id = pinned`; an unpinned
//   one reads everything.
//   update_where, delete_where (statements over many rows): unpinned, they are refused with
//   WORKSPACE_NOT_FOUND "Nem található kiválasztott tanévi munkatér." while workspace_migration_required
//   is set, else run unrestricted; pinned, the access check runs (write intent, setup required for the
//   timetable tables, never for findings) and the statement gets the year condition, so rows of other
//   years are left alone without an error.
//   insert, update_row, delete_row (object writes: one new, changed or deleted row): unpinned, they are
//   refused with WORKSPACE_MIGRATION_REQUIRED while a migration state is recorded, else run as given (a
//   new row stays unassigned); pinned, a new row without a year is stamped with the pinned id, and a row
//   of another year (a new row stamped for it, a stored row of it or an unassigned stored row, or a
//   change that moves a row there) is refused with WORKSPACE_NOT_FOUND "A művelet nem célozhat másik
//   tanévi munkateret."; then, except for export_logs rows, the access check runs with write intent and
//   with setup required for a timetable table or a finding whose entity_type is "timetable".
// Nothing is done while the session flag workspace_guard_bypass is set, and a statement built with
// Query::include_all_workspaces is neither scoped nor checked. The access check is not started again while
// workspace_guard_checking is set (it is set while the check runs).
//
// Raw SQL (Session::*_unscoped_sql) is never scoped: code that uses it filters by school year itself.
//
// Threads: the policy has no state of its own; each call works on its session's information.

#include <memory>
#include <string_view>
#include <vector>

#include "app/db/scope_policy.h"
#include "app/db/session_info.h"
#include "app/models/schema.h"

namespace dorvas {

class Session;

inline constexpr std::string_view SCHOOL_YEAR_COLUMN = "school_year_workspace_id";

// WORKSPACE_SCOPED_MODELS: the 24 school-year tables of the schema description (TableDef::
// school_year_scoped), in schema order, which is the fixed order the scoping walks them in.
const std::vector<const TableDef*>& workspace_scoped_tables();

// The timetable tables: timetable_workspaces and kreta_master_data ... timetable_conflicts. Writes to
// them need a school year whose setup is completed.
bool is_timetable_table(const TableDef& table);

class SchoolYearScopePolicy final : public ScopePolicy {
 public:
  // Throws WorkspaceAccessError as described above; database errors of the access check pass through.
  void before_statement(Session& session, TableStatement& statement) const override;
};

// The one policy instance every session of the program shares.
std::shared_ptr<const ScopePolicy> school_year_scope_policy();

// Sets a session-information flag for the lifetime of the guard and then restores the earlier state
// (set or absent), rather than simply clearing it: used for workspace_guard_bypass around work that spans
// every year, and by the policy for workspace_guard_checking. The session must outlive the guard.
class ScopedSessionFlag {
 public:
  ScopedSessionFlag(Session& session, std::string_view key);
  ~ScopedSessionFlag();
  ScopedSessionFlag(const ScopedSessionFlag&) = delete;
  ScopedSessionFlag& operator=(const ScopedSessionFlag&) = delete;

 private:
  Session& session_;
  std::string_view key_;
  Value previous_;
  bool had_previous_ = false;
};

}  // namespace dorvas
