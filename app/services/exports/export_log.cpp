/*
 * Adds and looks up export log rows. ExportLog structs become insert values on the way in and are
 * rebuilt by from_row on the way out. The lookups compare paths as plain strings, so a caller must
 * pass a path in the same form in which it was logged.
 */
#include "app/services/exports/export_log.h"

#include <stdexcept>

#include "app/models/row_mapping.h"
#include "app/models/schema.h"

namespace dorvas {
namespace {

// Looks the table up on the first call and keeps the reference. If require_table throws, the
// static stays uninitialised and the next call tries again.
const TableDef& export_logs_table() {
  static const TableDef& table = require_table("export_logs");
  return table;
}

}  // namespace

std::int64_t add_export_log(Session& session, std::string_view export_type, const std::filesystem::path& path,
                            std::optional<std::int64_t> workspace_id) {
  ExportLog row;
  row.export_type = std::string(export_type);
  row.filename = path.filename().string();
  // Neither made absolute nor normalised: "out/a.xlsx" and "./out/a.xlsx" are different paths to
  // the lookups below.
  row.path = path.string();
  row.workspace_id = workspace_id;
  return session.insert(export_logs_table(), to_insert_values(row));
}

std::optional<ExportLog> find_export_log(Session& session, std::int64_t id) {
  const auto row = session.select_first(Query(export_logs_table()).where_eq("id", id));
  if (!row) return std::nullopt;
  return from_row<ExportLog>(row->values());
}

std::optional<ExportLog> newest_export_log(Session& session, std::string_view export_type,
                                           const std::filesystem::path& path) {
  // One path can have several rows, since each export to the same explicit destination adds one;
  // the descending id makes select_first return the latest.
  const auto row = session.select_first(Query(export_logs_table())
                                            .where_eq("export_type", std::string(export_type))
                                            .where_eq("path", path.string())
                                            .order_by("id", Direction::desc));
  if (!row) return std::nullopt;
  return from_row<ExportLog>(row->values());
}

std::optional<ExportLog> export_log_with_path(Session& session, const std::filesystem::path& path) {
  const auto row = session.select_first(
      Query(export_logs_table()).where_eq("path", path.string()).order_by("id", Direction::desc));
  if (!row) return std::nullopt;
  return from_row<ExportLog>(row->values());
}

bool has_export_of_type(Session& session, std::string_view export_type) {
  return session.count(Query(export_logs_table()).where_eq("export_type", std::string(export_type))) > 0;
}

}  // namespace dorvas
