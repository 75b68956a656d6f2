#pragma once
// Resuming the timetable projects that wait for registry sources. The import centre calls this after every
// committed import, so a project created before its sources were imported (status "awaiting_imports" or
// "awaiting_existing_export") is initialised as soon as they are complete.
//
// Timetable projects are not built yet: nothing creates a project that waits for sources, so there is
// nothing to resume and the call answers none without reading or writing anything. The timetable projects
// unit gives it its body; the callers already treat its answer and its failures as they will need to.

#include <vector>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

// The projects of the selected school year that were initialised by this call (none today). The import
// centre logs a failure and counts it as no project resumed; it never undoes the import.
std::vector<TimetableWorkspace> resume_waiting_workspaces(Session& session);

}  // namespace dorvas
