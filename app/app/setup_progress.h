#pragma once
// Where the setup of this installation stands: the step of the setup wizard where it continues, and
// whether a source has a successful import. The school-year guard, the start page, login, the school-year
// switch and the wizard itself send the user to the resume step.
//
// Both read through the caller's session, which they pin to the selected school year (the import test
// therefore sees that year's batches only). Database errors pass through.

#include <string_view>

#include "app/db/session.h"

namespace dorvas {

// `_resume_setup_step`: the first rule that holds: no school year is selected: 2; no password is
// configured: 3; the source "student" has no successful import: 4; "employee" has none: 5; otherwise 6.
int _resume_setup_step(Session& session);

// `_has_successful_import`: a batch of the source key (import_batches.export_type) that belongs to no
// timetable project, whose status begins with "Import" (SQL LIKE, so without regard to ASCII letter case)
// and whose imported count is above 0, with an import-source record of that batch that also belongs to
// no timetable project.
bool _has_successful_import(Session& session, std::string_view source_key);

}  // namespace dorvas
