/*
 * Decides whether one card and its placement can be shown in a project, through a chain of early
 * returns in which the first failing test supplies the reason. The project is settled first,
 * because the later tests of ownership, year, target and validity compare against it. Facts come
 * from the caller's inputs where given and from the session otherwise, so a loop over many cards
 * that fills all four inputs runs without queries.
 */
#include "app/services/timetable/imports/placement_projection.h"

#include <algorithm>

#include "app/core/normalize.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/vocabulary/validity.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

ProjectionStatus fails(std::string_view reason) { return {false, std::string(reason)}; }

}  // namespace

ProjectionStatus imported_placement_projection_status(Session& session, const TimetableLessonCard& card,
                                                      const TimetablePlacement* placement,
                                                      std::optional<std::int64_t> workspace_id,
                                                      const ProjectionInputs& inputs) {
  namespace reasons = projection_reasons;
  if (placement == nullptr) return fails(reasons::NO_PLACEMENT);

  std::optional<std::int64_t> project = inputs.workspace != nullptr
                                            ? std::optional<std::int64_t>(inputs.workspace->id)
                                            : _workspace_id(session, workspace_id);
  std::optional<TimetableWorkspace> found_workspace;
  const TimetableWorkspace* workspace = inputs.workspace;
  // An id that finds no project row leaves the pointer null: the year tests are then skipped,
  // while the comparisons with the id still run.
  if (workspace == nullptr && project) {
    found_workspace = find_workspace(session, *project);
    if (found_workspace) workspace = &*found_workspace;
  }
  if (card.workspace_id != project || placement->workspace_id != project)
    return fails(reasons::OTHER_PROJECT);
  // A project of a school year takes the cards, placements and targets of that year only.
  std::optional<std::int64_t> year;
  if (workspace != nullptr) year = workspace->school_year_workspace_id;
  if (year && (card.school_year_workspace_id != year || placement->school_year_workspace_id != year))
    return fails(reasons::OTHER_YEAR);

  const bool school_day =
      std::find(TIMETABLE_DAYS.begin(), TIMETABLE_DAYS.end(), placement->day) != TIMETABLE_DAYS.end();
  if (!school_day || placement->period < 0 || placement->period > 12) return fails(reasons::INVALID_SLOT);

  // A placement's own target wins even when the card names another one.
  const std::optional<std::int64_t> target_id =
      placement->schedule_target_id ? placement->schedule_target_id : card.schedule_target_id;
  std::optional<ScheduleTarget> read_target;
  const ScheduleTarget* target = nullptr;
  if (target_id) {
    // A map given by the caller is final: an id it lacks is not looked up in the database, and the
    // null target fails below as not active.
    if (inputs.targets_by_id != nullptr) {
      const auto hit = inputs.targets_by_id->find(*target_id);
      if (hit != inputs.targets_by_id->end()) target = hit->second;
    } else if (const std::optional<Row> row = session.get(require_table("schedule_targets"), *target_id)) {
      read_target = from_row<ScheduleTarget>(row->values());
      target = &*read_target;
    }
  }
  if (target == nullptr || !target->is_active || target->workspace_id != project)
    return fails(reasons::TARGET_NOT_ACTIVE);
  if (year && target->school_year_workspace_id != year) return fails(reasons::TARGET_OTHER_YEAR);

  // Classes skip this test. Without the caller's set, the relationship is worked out by a call for
  // this one group.
  if (target->target_type != "class") {
    const bool resolved = inputs.resolved_group_target_ids != nullptr
                              ? inputs.resolved_group_target_ids->contains(target->id)
                              : group_class_relationship(session, target->id, project).resolved;
    if (!resolved) return fails(reasons::GROUP_UNRESOLVED);
  }

  const std::pair<std::string, std::string> range =
      inputs.target_validity_dates ? *inputs.target_validity_dates : default_validity_dates(session, project);
  const std::optional<Date> range_start = _validity_date(std::optional<std::string>(range.first));
  const std::optional<Date> range_end = _validity_date(std::optional<std::string>(range.second));
  // If either end of the project's range does not read as a date, the overlap is not tested at
  // all. A placement that ends on the range's first day still overlaps; one that ends the day
  // before does not.
  if (range_start && range_end) {
    const Date start = _validity_date(placement->validity_start).value_or(EARLIEST_VALIDITY_DATE);
    const Date end = _validity_date(placement->validity_end).value_or(LATEST_VALIDITY_DATE);
    if (start > *range_end || end < *range_start) return fails(reasons::OUTSIDE_VALIDITY);
  }

  if (!clean_text(card.teacher_name) || !clean_text(card.subject_name)) return fails(reasons::MISSING_NAMES);
  return {true, std::string(reasons::PROJECTABLE)};
}

}  // namespace dorvas
