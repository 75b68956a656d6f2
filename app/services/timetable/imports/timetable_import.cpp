/*
 * Routes one file to the importer that fits its kind and returns that importer's batch. A kind
 * given by the caller wins; without one the file name is tested for the archive ending, and only
 * then is the file itself opened for recognition. The branches are tried in order and each
 * returns, so a file that matches none of them ends at the throw.
 */
#include "app/services/timetable/imports/timetable_import.h"

#include <string>
#include <utility>

#include "app/importers/timetable_import_recognition.h"
#include "app/importers/workbook_access.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/imports/existing_timetable_import.h"
#include "app/services/timetable/imports/timetable_archive.h"
#include "app/services/timetable/imports/ttf_import.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {

TimetableImportResult import_timetable_file(Session& session, const std::filesystem::path& path,
                                            std::optional<std::string_view> kind,
                                            std::optional<std::int64_t> project_id,
                                            std::optional<std::int64_t> source_batch_id,
                                            std::string_view strategy, Commit commit) {
  const bool archive = is_dorvas_timetable_file(path);
  std::optional<std::string_view> chosen = kind;
  // An archive is no workbook the recognition could open; it is always an existing timetable.
  if (!chosen && archive) chosen = timetable_import_kinds::EXISTING_TIMETABLE;
  if (!chosen) chosen = read_workbook_guarded(path, [&] { return recognize_timetable_import(path); });
  // Recognition can leave the kind empty, so it is tested before it is dereferenced; the plain
  // comparisons further down simply fail on an empty kind.
  if (chosen && master_type_for_import(*chosen)) {
    return import_kreta_master_data(session, path, *chosen, project_id, strategy);
  }
  if (chosen == timetable_import_kinds::TTF) {
    return {import_tantargyfelosztas(session, path, project_id, source_batch_id, strategy, commit),
            std::nullopt};
  }
  // This must stand before the general existing-timetable branch, which would otherwise hand an
  // archive to the workbook importer.
  if (chosen == timetable_import_kinds::EXISTING_TIMETABLE && archive) {
    ImportBatch batch = import_dorvas_timetable(session, path, project_id, commit, {}, source_batch_id);
    // The batch's own project comes first, because with an empty project_id only the batch can
    // tell which project was filled.
    regenerate_timetable_conflicts(session, batch.workspace_id ? batch.workspace_id : project_id, commit);
    return {std::move(batch), std::nullopt};
  }
  if (chosen == timetable_import_kinds::EXISTING_TIMETABLE) {
    return {import_existing_timetable(session, path, project_id, source_batch_id, strategy, commit),
            std::nullopt};
  }
  throw TimetableError(std::string(UNRECOGNIZED_TIMETABLE_IMPORT_MESSAGE));
}

}  // namespace dorvas
