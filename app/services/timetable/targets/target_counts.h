#pragma once
// What the counting pages read of the schedule targets and teaching assignments: the active targets' kind,
// category and size, how many assignments a project holds, and how many active targets of some kinds there
// are. Reads only, through the session (so inside its school year).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"

namespace dorvas {

// One active schedule target as it is counted; a stored none reads as the empty type, no category, no size.
struct ActiveTargetFacts {
  std::string target_type;
  std::optional<std::string> target_category;
  std::optional<std::int64_t> student_count;
};

// The active targets of `project_id`, or of every project of the year when there is none.
std::vector<ActiveTargetFacts> active_target_facts(Session& session, std::optional<std::int64_t> project_id);

// The teaching assignments of `project_id`, or of every project of the year when there is none.
std::int64_t count_teaching_assignments(Session& session, std::optional<std::int64_t> project_id);

// The active, non-technical targets of the year whose type is one of `target_types`.
std::int64_t count_active_targets_of(Session& session, std::span<const std::string_view> target_types);

}  // namespace dorvas
