#pragma once
// Importing a KRÉTA master-data export (employees, classes, groups, subjects, rooms) into the master
// data of a timetable project, or of the school year for the employee kinds.
//
// Rows are matched by their stable key: "external:" + canonical(external id) when there is one, else
// "name:" + canonical(name). A key seen again updates its row; "replace" deactivates the imported rows
// whose key the file no longer has, "merge" keeps them. No row is ever deleted, and hand-made rows are
// never touched.
//
// Transactions: the batch is committed first (status "Feldolgozás alatt"); the rows and the finished
// batch ("Importálva") in a second commit. A failure in between rolls the rows back and ends the batch
// "Feldolgozás sikertelen" (committed), so it is shown as failed and never counts as a successful import.
// After the second commit the project's schedule targets are synchronised (classes and groups) and its
// conflicts regenerated; a failure there is logged and does not undo the import.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

namespace master_import_messages {
inline constexpr std::string_view NOT_MASTER_KIND = "Nem törzsadat importtípus: ";
inline constexpr std::string_view PROJECT_REQUIRED =
    "Az órarendi adatforrás csak kiválasztott órendhez importálható.";
inline constexpr std::string_view NOTHING_IMPORTED =
    "A feltöltött export nem tartalmaz feldolgozható törzsadatot.";
}  // namespace master_import_messages

// `dorvas_import_summary`: the counts of one master-data import, for the result message; never stored.
struct MasterImportSummary {
  std::int64_t new_ = 0;  // "new": rows created
  std::int64_t updated = 0;
  std::int64_t unchanged = 0;
  std::int64_t invalid = 0;  // data rows without a name, skipped
  std::int64_t row_count = 0;

  bool operator==(const MasterImportSummary&) const = default;
};

struct TimetableImportResult {
  ImportBatch batch;                                         // as stored after the import
  std::optional<MasterImportSummary> dorvas_import_summary;  // master-data imports only
};

// `import_kreta_master_data`: imports the workbook at `path` as `kind` (a key of MASTER_TYPE_FOR_IMPORT)
// into the project (`project_id`, else the current one; shared kinds write rows without one) with the
// strategy "replace" or "merge". Always commits.
//
// Throws TimetableError: NOT_MASTER_KIND + kind; PROJECT_REQUIRED for a project kind when there is no
// project; NOTHING_IMPORTED when no data row has a name (the first commit's batch stays, failed). Throws
// ImportValidationError for a workbook that cannot be read (sheet_rows.h), before anything is written;
// std::invalid_argument for a strategy other than the two.
TimetableImportResult import_kreta_master_data(Session& session, const std::filesystem::path& path,
                                               std::string_view kind,
                                               std::optional<std::int64_t> project_id = std::nullopt,
                                               std::string_view strategy = "replace");

}  // namespace dorvas
