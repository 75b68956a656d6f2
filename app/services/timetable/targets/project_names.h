#pragma once
// The one spelling of every teacher, subject, class, group and room of a timetable project
// (NameSpellings, vocabulary/name_spellings.h), and the step that writes it into the project's own rows.
//
// Master spellings come first: the active master rows of the kind that the project sees (in id order),
// and for classes and groups after them the KRÉTA names of the project's active targets. Seen spellings
// are those of the project's lesson cards (teacher, subject, class, group, preferred room), teaching
// assignments (teacher, subject, class, group) and placements (room).
//
// Every call works in the project given, else the current one (_workspace_id); without a project, over
// the whole selected school year. A fixed number of queries. Threads: like the session.

#include <cstdint>
#include <optional>

#include "app/db/session.h"
#include "app/services/timetable/vocabulary/name_spellings.h"

namespace dorvas {

struct ProjectNameSpellings {
  NameSpellings teachers;
  NameSpellings subjects;
  NameSpellings classes;
  NameSpellings groups;
  NameSpellings rooms;
};

ProjectNameSpellings project_name_spellings(Session& session,
                                            std::optional<std::int64_t> project_id = std::nullopt);

// Rewrites each name of the project's cards, assignments and placements that is not its identity's shown
// spelling to that spelling, so that everything grouping by name groups each identity once. Returns the
// number of rows changed. Neither commits nor flushes.
std::int64_t unify_project_name_spellings(Session& session,
                                          std::optional<std::int64_t> project_id = std::nullopt);

}  // namespace dorvas
