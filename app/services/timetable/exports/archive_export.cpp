/*
 * Writes a project's archive file, records it in the export log and in a global setting, commits
 * both records together, and reads that setting back on request.
 */
#include "app/services/timetable/exports/archive_export.h"

#include "app/db/rollback_on_failure.h"
#include "app/db/settings.h"
#include "app/services/exports/export_log.h"
#include "app/services/timetable/imports/timetable_archive.h"

namespace dorvas {

std::filesystem::path save_dorvas_timetable_export(Session& session, const std::filesystem::path& destination,
                                                   std::int64_t project_id) {
  RollbackOnFailure undo(session);
  const std::filesystem::path written = export_dorvas_timetable(session, destination, project_id);
  // The file is written first, so an export that throws never reaches the log row or the setting.
  add_export_log(session, DORVAS_TIMETABLE_EXPORT_TYPE, written, project_id);
  write_setting(session, LAST_ARCHIVE_EXPORT_PATH_KEY, written.string());
  session.commit();
  return written;
}

std::string last_archive_export_path(Session& session) {
  return get_setting(session, LAST_ARCHIVE_EXPORT_PATH_KEY, "");
}

}  // namespace dorvas
