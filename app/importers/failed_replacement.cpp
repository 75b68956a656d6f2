/*
 * Stores a failed replacement as an ordinary import batch row, built from the pending file's path
 * and size. Build, insert and commit share one try block, so an exception from any of these steps
 * ends in the log instead of reaching the caller.
 */
#include "app/importers/failed_replacement.h"

#include <algorithm>
#include <exception>
#include <string>

#include "app/core/logging.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"

namespace dorvas {

void record_failed_replacement(Session& session, std::string_view key, const std::filesystem::path& pending) {
  try {
    ImportBatch batch;
    batch.export_type = std::string(key);
    const std::string name = pending.filename().string();
    // A path ending in a separator has an empty filename part.
    batch.filename = name.empty() ? "export.xlsx" : name;
    batch.original_path = pending.string();
    batch.stored_path = pending.string();
    std::error_code error;
    // The error_code overload reports a missing file without throwing, so the attempt is still
    // recorded, with size 0.
    const auto size = std::filesystem::file_size(pending, error);
    batch.file_size = error ? 0 : static_cast<std::int64_t>(size);
    batch.row_count = 0;
    batch.error_count = 1;
    batch.status = std::string(FAILED_BATCH_STATUS);
    ColumnValues values = to_insert_values(batch);
    // The school year is the session's to stamp.
    std::erase_if(values, [](const auto& column) { return column.first == "school_year_workspace_id"; });
    session.insert(require_table("import_batches"), values);
    session.commit();
  } catch (const std::exception& error) {
    // Gives up the unfinished transaction before logging.
    session.close();
    module_logger("imports")->error("Failed replacement attempt could not be recorded for {}: {}", key,
                                    error.what());
  }
}

}  // namespace dorvas
