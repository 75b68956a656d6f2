#pragma once
// The one extension point through which school-year scoping acts on a session.
//
// Every statement the query builder produces (selects, counts, lookups by primary key, the subqueries
// inside them, inserts, updates and deletes) is described as a TableStatement and handed to the session's
// ScopePolicy before it becomes SQL; raw SQL (Session::*_unscoped_sql) never is. A policy may
//   - append a condition, e.g. school_year_workspace_id = the pinned id from Session::info();
//   - stamp an insert's values, e.g. fill school_year_workspace_id;
//   - refuse the statement by throwing (e.g. WorkspaceAccessError); nothing has been written then.
// The policy may itself run builder statements through the same session (an access check reading the
// workspace row); those reach the policy again, so it guards re-entry with a flag in Session::info().
//
// The statement kinds map onto the two hooks a school-year policy needs: select and count (including every
// subquery and every lookup by primary key) and update_where / delete_where are the query hook, where a
// pinned session's filter is added and rows of other years are left alone silently; insert, update_row and
// delete_row are the writes of single known rows (the flush hook), which are stamped or refused when they
// target another year. A policy that needs a row's current values (its school year, say) reads it with a
// builder query marked include_all_workspaces.
//
// A session without a policy runs every statement as built.

#include "app/db/query.h"

namespace dorvas {

class Session;

class ScopePolicy {
 public:
  virtual ~ScopePolicy() = default;

  // Called on the session's thread, once per table statement, before any SQL runs. Must be safe to call
  // from several threads at once for different sessions (keep per-session state in Session::info()).
  virtual void before_statement(Session& session, TableStatement& statement) const = 0;
};

}  // namespace dorvas
