#pragma once
// The import batch of a timetable import run: how the timetable imports fill `import_batches`.
//
//   school_year_workspace_id  the project's school year for a project kind, else the session's year
//   workspace_id              the project for a project kind, null for a kind shared by the school year
//   filename / paths          the file's name; original_path and stored_path both the path given
//   file_size                 bytes, 0 when the file is missing
//   sheet_names_json, columns_json   JSON arrays (", " spaced, non-ASCII kept)
//   status                    "Feldolgozás alatt" until the import finishes ("Importálva"); a run that
//                             failed after its batch was committed ends "Feldolgozás sikertelen"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/importers/failed_replacement.h"
#include "app/models/registry_rows.h"
#include "app/services/import_registry/source_import.h"

namespace dorvas {

namespace timetable_batch_statuses {
inline constexpr std::string_view PROCESSING = "Feldolgozás alatt";
inline constexpr std::string_view IMPORTED = "Importálva";
inline constexpr std::string_view TO_REVIEW = "Ellenőrzendő";
inline constexpr std::string_view FAILED = FAILED_BATCH_STATUS;
}  // namespace timetable_batch_statuses

// `_create_batch`: adds the batch of `kind` for `path` with `row_count` data rows, the header texts and
// sheet names read, in `project_id` (null for a shared kind). Commit::yes commits and reloads it; else
// the row is written in the caller's transaction. Returns it with its id. A batch is read back with
// reload_batch (services/import_registry/source_import.h).
ImportBatch _create_batch(Session& session, const std::filesystem::path& path, std::string_view kind,
                          std::int64_t row_count, const std::vector<std::string>& columns,
                          const std::vector<std::string>& sheet_names, std::optional<std::int64_t> project_id,
                          Commit commit = Commit::yes);

// Ends the committed batch `batch_id` of a run that failed (the caller has rolled its work back): status
// FAILED, nothing imported, one error; committed. Never throws: a failure to record it is logged and rolled
// back, so the caller can still report the run's own failure.
void mark_batch_failed(Session& session, std::int64_t batch_id) noexcept;

}  // namespace dorvas
