#pragma once
// A registry of made-up students with findings, for benchmarks whose cost may grow with the findings of
// the school year: `students` pupils, each with four findings (missing gender, missing service type, an
// unusual age and a suspicious birth date), one in five of the suspicious dates reviewed as "Nem hiba".
// Names are Hungarian with accents; education ids 71000000000 upwards.
//
// Writes through `session` (pinned to the school year they belong to); does not commit.

#include "app/db/session.h"

namespace dorvas::bench {

void add_students_with_findings(Session& session, int students);

}  // namespace dorvas::bench
