/*
 * Reads one kind of export log rows for one project, or for no project, newest first and up to a
 * limit.
 */
#include "app/services/timetable/exports/export_history.h"

#include <string>

#include "app/db/tables.h"
#include "app/db/typed_rows.h"

namespace dorvas {

std::vector<ExportLog> timetable_export_history(Session& session, std::string_view export_type,
                                                std::optional<std::int64_t> project_id, std::int64_t limit) {
  Query query(table_of<ExportLog>());
  query.where_eq("export_type", std::string(export_type));
  if (project_id) {
    query.where_eq("workspace_id", *project_id);
  } else {
    // SQL equality with NULL matches no row, so rows without a project need their own test.
    query.where_null("workspace_id");
  }
  query.order_by("id", Direction::desc).limit(limit);
  return rows_as<ExportLog>(session, query);
}

}  // namespace dorvas
