#pragma once
// Starting a project from its sources: once every required source of its creation mode has a successful
// import batch, the building source ("ttf" for kreta_imports, else "existing_timetable") is imported
// again from its stored file into the project, and the project becomes "ready".
//
// Threads: like the session, one thread at a time; no locks are taken.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

// What initialisation imports a stored source file with: (path, source key, project id, source batch id).
// The default is the dispatcher import_timetable_file (timetable_import.h) with the strategy "replace"
// and committing.
using StoredSourceImporter = std::function<void(Session&, const std::string& path, std::string_view key,
                                                std::int64_t project_id, std::int64_t source_batch_id)>;
void import_stored_source(Session& session, const std::string& path, std::string_view key,
                          std::int64_t project_id, std::int64_t source_batch_id);

// `initialize_workspace_from_sources`: false when required sources are missing (pending list and waiting
// status committed) or the building source has no successful batch with a stored path (nothing changed).
// Otherwise commits "initializing", imports, and on success commits "ready" with source_version the
// batch's creation time ("2026-09-01T08:15:00") and true. A failure of the import is committed as "error"
// in a fresh transaction and rethrown.
bool initialize_workspace_from_sources(Session& session, TimetableWorkspace& project,
                                       const StoredSourceImporter& importer = import_stored_source);

enum class ProjectCreationStatus {
  opened,               // created (and, where its mode builds from sources that are all in, started)
  waiting_for_sources,  // created; it waits for the sources its mode needs
  refused,              // create_workspace refused (`message`); rolled back, nothing created
  failed,               // the creation or the start failed (`message`: what failed, logged); rolled back
};

struct ProjectCreation {
  ProjectCreationStatus status = ProjectCreationStatus::failed;
  std::optional<TimetableWorkspace> project;  // set when opened or waiting_for_sources
  std::string message;
};

// `create_and_start_workspace`: create_workspace, then for a project of "kreta_imports" or
// "existing_export" that is ready at once, initialize_workspace_from_sources. A refusal (TimetableError)
// and any other failure roll back and are told in the outcome; WorkspaceAccessError passes on.
ProjectCreation create_and_start_workspace(Session& session, std::string_view name,
                                           std::string_view creation_mode);

}  // namespace dorvas
