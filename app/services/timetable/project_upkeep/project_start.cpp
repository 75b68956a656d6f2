/*
 * Takes a timetable project from its creation to "ready" by importing its building source from the
 * stored file. create_and_start_workspace creates the project and starts it when its sources are
 * already in; initialize_workspace_from_sources can also be called later, once the last source has
 * arrived. The project's status is committed before and after the import, so the stored row shows
 * how far the start got. The caller's project object is reloaded after each committed result and
 * so matches the row.
 */
#include "app/services/timetable/project_upkeep/project_start.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "app/core/logging.h"
#include "app/core/time.h"
#include "app/db/workspace_access_error.h"
#include "app/services/timetable/imports/timetable_import.h"
#include "app/services/timetable/projects/project_sources.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {
namespace {

const TableDef& projects_table() { return table_of<TimetableWorkspace>(); }

// The source version a started project records: its batch's creation time to the second.
std::string source_version_of(const DateTime& time) {
  // "2026-09-01T08:15:00" takes 19 characters and the terminator, well within the buffer.
  // Fractions of a second are dropped.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u", time.date.year, time.date.month,
                time.date.day, time.hour, time.minute, time.second);
  return text;
}

// Looks for a placement whose card came from "ttf". Cards without a placement do not count, since
// replacing them loses no placing work; one match is enough, hence the limit.
bool has_placed_subject_distribution_cards(Session& session, std::int64_t project_id) {
  Query cards(require_table("timetable_lesson_cards"));
  cards.select_columns({"id"})
      .where_eq("workspace_id", project_id)
      .where_eq("source_type", std::string("ttf"));
  Query placed(require_table("timetable_placements"));
  placed.where_eq("workspace_id", project_id)
      .where(Condition::in_query("lesson_card_id", std::move(cards), "id"));
  return session.count(placed.limit(1)) > 0;
}

}  // namespace

void import_stored_source(Session& session, const std::string& path, std::string_view key,
                          std::int64_t project_id, std::int64_t source_batch_id) {
  // A finished project is rebuilt from its subject distribution after every master-data import; reading
  // it again with "replace" would delete every lesson the user has placed, so a project with placed
  // subject-distribution cards is read again with "merge".
  const std::string_view strategy =
      key == "ttf" && has_placed_subject_distribution_cards(session, project_id) ? "merge" : "replace";
  // The import commits by itself, so the rollback in initialize_workspace_from_sources can undo
  // only what was still uncommitted when it failed.
  import_timetable_file(session, path, key, project_id, source_batch_id, strategy, Commit::yes);
}

bool initialize_workspace_from_sources(Session& session, TimetableWorkspace& project,
                                       const StoredSourceImporter& importer) {
  const std::vector<std::string> missing =
      missing_required_sources(session, project.creation_mode, project.id);
  if (!missing.empty()) {
    // Every mode other than KRETA_IMPORTS waits for an existing export, matching the choice of the
    // building source below.
    const std::string_view status = project.creation_mode == creation_modes::KRETA_IMPORTS
                                        ? workspace_statuses::AWAITING_IMPORTS
                                        : workspace_statuses::AWAITING_EXISTING_EXPORT;
    session.update_row(
        projects_table(), project.id,
        {{"pending_missing_sources_json", pending_sources_json(missing)}, {"status", std::string(status)}});
    session.commit();
    project = reloaded_workspace(session, project.id);
    return false;
  }
  const std::string_view source_key =
      project.creation_mode == creation_modes::KRETA_IMPORTS ? "ttf" : "existing_timetable";
  const std::optional<ImportBatch> batch = latest_successful_project_batch(session, project.id, source_key);
  if (!batch || batch->stored_path.empty()) return false;

  // Committing here also saves whatever the caller had pending in the session, such as a
  // master-data import just made. A failed start therefore does not take that work back. `missing`
  // is empty at this point, which clears the pending list.
  session.update_row(projects_table(), project.id,
                     {{"pending_missing_sources_json", pending_sources_json(missing)},
                      {"status", std::string(workspace_statuses::INITIALIZING)}});
  session.commit();
  try {
    importer(session, batch->stored_path, source_key, project.id, batch->id);
  } catch (...) {
    // The rollback drops the failed import's open work first, so the error status is committed
    // alone. The original exception is then rethrown for the caller to report.
    session.rollback();
    session.update_row(projects_table(), project.id, {{"status", std::string(workspace_statuses::ERROR)}});
    session.commit();
    project = reloaded_workspace(session, project.id);
    throw;
  }
  session.update_row(projects_table(), project.id,
                     {{"status", std::string(workspace_statuses::READY)},
                      {"source_initialized_at", now_utc()},
                      {"source_version", source_version_of(batch->created_at)},
                      {"pending_missing_sources_json", pending_sources_json({})}});
  session.commit();
  project = reloaded_workspace(session, project.id);
  return true;
}

ProjectCreation create_and_start_workspace(Session& session, std::string_view name,
                                           std::string_view creation_mode) {
  return unless_timetable_failure(
      [&] {
        TimetableWorkspace project = create_workspace(session, name, creation_mode);
        // A project still waiting for sources is left as created, and so is a ready one of another
        // mode, which has no building source to import.
        if (project.status == workspace_statuses::READY &&
            (project.creation_mode == creation_modes::KRETA_IMPORTS ||
             project.creation_mode == creation_modes::EXISTING_EXPORT))
          initialize_workspace_from_sources(session, project);
        // Reads the status after the start, because initialize_workspace_from_sources reloads
        // `project` and may have put it back to waiting.
        const bool waiting = project.status == workspace_statuses::AWAITING_IMPORTS ||
                             project.status == workspace_statuses::AWAITING_EXISTING_EXPORT;
        return ProjectCreation{
            waiting ? ProjectCreationStatus::waiting_for_sources : ProjectCreationStatus::opened,
            std::move(project),
            {}};
      },
      [&](TimetableFailure failure) {
        session.rollback();
        // A refusal is an answer for the user and is not logged; other failures are logged as
        // errors.
        if (failure.kind == TimetableFailureKind::refused)
          return ProjectCreation{ProjectCreationStatus::refused, std::nullopt, std::move(failure.message)};
        module_logger("timetable")->error("the new timetable could not be prepared: {}", failure.message);
        return ProjectCreation{ProjectCreationStatus::failed, std::nullopt, std::move(failure.message)};
      });
}

}  // namespace dorvas
