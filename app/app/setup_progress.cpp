/*
 * Works out the setup step to resume at from what the database already holds, so no separate
 * progress counter has to be kept in step. The checks run in wizard order and stop at the first
 * unmet one.
 */
#include "app/app/setup_progress.h"

#include <string>

#include "app/db/school_year_workspaces.h"
#include "app/services/authentication/authentication.h"

namespace dorvas {

bool _has_successful_import(Session& session, std::string_view source_key) {
  Query sources(require_table("import_sources"));
  sources.where_null("workspace_id").where_not_null("import_batch_id");
  // Filters batches by their own columns, then keeps those whose `id` occurs among the
  // `import_batch_id` values of `sources`.
  Query batches(require_table("import_batches"));
  batches.where_eq("export_type", std::string(source_key))
      .where_null("workspace_id")
      .where("status", Op::like, std::string("Import%"))
      .where("imported_count", Op::gt, std::int64_t{0})
      .where(Condition::in_query("id", std::move(sources), "import_batch_id"))
      .select_columns({"id"});
  // One matching row is enough, so only the `id` is selected.
  return session.select_first(batches).has_value();
}

int _resume_setup_step(Session& session) {
  if (!selected_school_year_workspace(session)) return 2;
  if (!password_is_configured(session)) return 3;
  if (!_has_successful_import(session, "student")) return 4;
  if (!_has_successful_import(session, "employee")) return 5;
  return 6;
}

}  // namespace dorvas
