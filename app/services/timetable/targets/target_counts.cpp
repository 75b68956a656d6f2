/*
 * Reads just the figures the counting pages need, either as three columns of each active target or
 * as a plain count asked of the session. Two of the reads take a project and are narrowed by
 * _workspace_where; the count by type has no project filter.
 */
#include "app/services/timetable/targets/target_counts.h"

#include "app/db/query.h"
#include "app/models/schema.h"
#include "app/services/timetable/projects/project_scope.h"

namespace dorvas {

std::vector<ActiveTargetFacts> active_target_facts(Session& session, std::optional<std::int64_t> project_id) {
  Query query(require_table("schedule_targets"));
  _workspace_where(query, project_id);
  query.select_columns({"target_type", "target_category", "student_count"}).where_eq("is_active", true);
  std::vector<ActiveTargetFacts> out;
  for (const Row& row : session.select(query)) {
    ActiveTargetFacts facts;
    // Row positions follow the order of select_columns above, so the two change together. A value
    // of another kind, such as a null, leaves the field at its default.
    if (const auto* type = std::get_if<std::string>(&row.at(0))) facts.target_type = *type;
    if (const auto* category = std::get_if<std::string>(&row.at(1))) facts.target_category = *category;
    if (const auto* size = std::get_if<std::int64_t>(&row.at(2))) facts.student_count = *size;
    out.push_back(std::move(facts));
  }
  return out;
}

std::int64_t count_teaching_assignments(Session& session, std::optional<std::int64_t> project_id) {
  Query assignments(require_table("timetable_teaching_assignments"));
  return session.count(_workspace_where(assignments, project_id));
}

std::int64_t count_active_targets_of(Session& session, std::span<const std::string_view> target_types) {
  std::vector<Value> types;
  // The query values own their text, so each view is copied into a string.
  for (const std::string_view type : target_types) types.emplace_back(std::string(type));
  Query targets(require_table("schedule_targets"));
  targets.where_eq("is_active", true)
      .where_eq("is_technical", false)
      .where_in("target_type", std::move(types));
  return session.count(targets);
}

}  // namespace dorvas
