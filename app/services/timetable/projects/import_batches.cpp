/*
 * Records a timetable import run as one batch row. The row is inserted as being processed, with
 * the file's name, size, headers and sheet names, and mark_batch_failed later turns it into a
 * failed one in a commit of its own. That second step needs a batch that is already committed,
 * because it finds the row by its id.
 */
#include "app/services/timetable/projects/import_batches.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <system_error>

#include "app/core/logging.h"
#include "app/core/spaced_json.h"
#include "app/db/school_year_workspaces.h"
#include "app/models/row_mapping.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas {

namespace {

std::string text_array(const std::vector<std::string>& texts) {
  nlohmann::json array = nlohmann::json::array();
  for (const std::string& text : texts) array.push_back(text);
  return spaced_json(array);
}

}  // namespace

ImportBatch _create_batch(Session& session, const std::filesystem::path& path, std::string_view kind,
                          std::int64_t row_count, const std::vector<std::string>& columns,
                          const std::vector<std::string>& sheet_names, std::optional<std::int64_t> project_id,
                          Commit commit) {
  ImportBatch batch;
  batch.workspace_id = project_id;
  // A shared kind has no project to take a year from, so it uses the session's selected one.
  batch.school_year_workspace_id =
      project_id ? _academic_workspace_id(session, project_id) : selected_workspace_id(session);
  batch.export_type = std::string(kind);
  batch.filename = path.filename().string();
  batch.original_path = path.string();
  batch.stored_path = path.string();
  std::error_code error;
  // The error_code overload reports a missing file through `error` instead of throwing; the size
  // it returns then is no real size, so `error` decides.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  batch.file_size = error ? 0 : static_cast<std::int64_t>(size);
  batch.sheet_names_json = text_array(sheet_names);
  batch.columns_json = text_array(columns);
  batch.row_count = row_count;
  batch.status = std::string(timetable_batch_statuses::PROCESSING);
  const std::int64_t id = session.insert(table_of<ImportBatch>(), to_insert_values(batch));
  if (commit == Commit::yes) session.commit();
  return reload_batch(session, id);
}

void mark_batch_failed(Session& session, std::int64_t batch_id) noexcept {
  try {
    session.update_row(table_of<ImportBatch>(), batch_id,
                       {{"status", std::string(timetable_batch_statuses::FAILED)},
                        {"imported_count", std::int64_t{0}},
                        {"error_count", std::int64_t{1}}});
    session.commit();
  } catch (const std::exception& e) {
    // The function is noexcept, so an exception from the rollback or the logger would end the
    // process; the inner catch stops it here.
    try {
      session.rollback();
      module_logger("timetable")
          ->error("the failed import batch {} could not be marked: {}", batch_id, e.what());
    } catch (...) {
    }
  }
}

}  // namespace dorvas
