#pragma once
// Schedule targets of a timetable project: the classes and groups that lessons are held for, made from
// the project's class and group master data, their links to the classes in whose view their lessons
// appear, and the group–class relationship the user settles.
//
// Not built yet: every operation below is a named call that changes nothing (the relationship answers
// "unresolved"), so that the master-data import and the hand-made master data already call them at their
// places.
//
// Project rule: an operation given a project works in that project; without one, in the current project
// (_workspace_id, workspace_scope.h).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/db/commit.h"
#include "app/db/session.h"

namespace dorvas {

// `sync_schedule_targets_from_master_data`: item type "class" or "group" syncs that kind, anything else
// (also none) both, classes first; ends with the link rebuild, which commits or flushes as asked.
void sync_schedule_targets_from_master_data(Session& session, std::optional<std::string_view> item_type,
                                            std::optional<std::int64_t> project_id,
                                            Commit commit = Commit::yes);

// `migrate_legacy_timetable_targets`: brings targets and the stored names of assignments, cards and
// placements into step; commits with Commit::yes, else flushes only when something changed.
void migrate_legacy_timetable_targets(Session& session, Commit commit = Commit::yes,
                                      std::optional<std::int64_t> project_id = std::nullopt);

// `group_class_relationship` of a target.
struct GroupClassRelationship {
  bool resolved = false;
  bool no_class = false;
  std::vector<std::int64_t> class_target_ids;  // ascending, distinct

  bool operator==(const GroupClassRelationship&) const = default;
};

// `set_group_class_relationship`: settles a group's classes by the user's choice; returns the
// relationship afterwards.
GroupClassRelationship set_group_class_relationship(Session& session, std::int64_t target_id,
                                                    std::vector<std::int64_t> class_target_ids, bool no_class,
                                                    bool save_to_master = true, Commit commit = Commit::yes,
                                                    std::optional<std::int64_t> project_id = std::nullopt);

}  // namespace dorvas
