#pragma once
// Resuming the timetable projects that wait for their sources. The import centre calls this after every
// committed registry import, so a project created before its sources were imported (status
// "awaiting_imports" or "awaiting_existing_export") is initialised as soon as they are complete.

#include <vector>

#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/services/timetable/project_upkeep/project_start.h"

namespace dorvas {

// `resume_waiting_workspaces`: for each waiting project of the selected school year, in list order, either
// initialises it (initialize_workspace_from_sources with `importer`) when no required source is missing, or
// stores its current missing list; commits and returns the projects initialised. A failed initialisation
// leaves that project in "error" (committed) and passes the failure on, so the projects after it stay
// waiting; the import centre logs it and never undoes the import.
std::vector<TimetableWorkspace> resume_waiting_workspaces(
    Session& session, const StoredSourceImporter& importer = import_stored_source);

}  // namespace dorvas
