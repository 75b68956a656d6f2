#pragma once
// Conflict regeneration of a timetable project: the conflict rows and timetable findings recomputed from
// the project's cards, placements, targets and master data.
//
// Not built yet: `regenerate_timetable_conflicts` is a named call that changes nothing, so that the
// imports and the hand-made master data already call it at its places.

#include <cstdint>
#include <optional>

#include "app/db/commit.h"
#include "app/db/session.h"

namespace dorvas {

// `regenerate_timetable_conflicts`: the project given, else the current one; commits with Commit::yes,
// else only flushes; `migrate` first lets the targets migration settle missing targets.
void regenerate_timetable_conflicts(Session& session, std::optional<std::int64_t> project_id = std::nullopt,
                                    Commit commit = Commit::yes, bool migrate = true);

}  // namespace dorvas
