#pragma once
// The target overview of the current timetable project (`schedule_target_overview`): the read model
// behind the target page — classes with their linked groups, the groups that need attention, every
// link by target, the links to review, the block suggestions and every block with its members.
//
// The targets are the project's active targets, technical ones included; every list of targets is in
// target display order (type rank, then Hungarian order of the KRÉTA name), except `review_links`, which
// follows the order of active_schedule_targets and, within a target, ascending class id. A target may
// stand in several lists.
//
// Runs the targets migration with commit first; then reads in a fixed number of queries. Threads: like
// the session.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/targets/parallel_blocks.h"

namespace dorvas {

struct TargetLink {
  ScheduleTarget target;
  ScheduleTargetClassLink link;
};

struct ClassTargetEntry {
  ScheduleTarget target;
  std::vector<TargetLink> groups;  // links of non-class targets to this class, by their target's order
};

struct ReviewLink {
  ScheduleTarget target;
  ScheduleTargetClassLink link;
  std::optional<ScheduleTarget> class_target;  // empty when the class is not among the targets
};

struct BlockWithTargets {
  ParallelBlock block;
  std::vector<ScheduleTarget> targets;  // its members in any state
};

struct ScheduleTargetOverview {
  std::vector<ClassTargetEntry> classes;
  std::vector<ScheduleTarget> unassigned_groups;  // non-class targets without any link
  std::vector<ScheduleTarget> unknown_groups;     // non-class targets of category "egyeb"
  std::vector<ScheduleTarget> technical_groups;   // technical non-class targets
  std::vector<ScheduleTarget> all_classes;
  std::vector<ScheduleTarget> all_targets;
  std::map<std::int64_t, std::vector<ScheduleTargetClassLink>> links_by_target;  // ascending class id
  std::vector<ReviewLink> review_links;  // low confidence, unconfirmed, or one of several links
  std::vector<BlockSuggestion> suggestions;
  std::vector<BlockWithTargets> blocks;  // every block (active or not), Hungarian order of name
  // Inactive targets that the user made inactive by hand (hand_settings.h), so the page can offer to make
  // them active again: the synchronisation no longer does.
  std::vector<ScheduleTarget> deactivated_by_hand;
};

ScheduleTargetOverview schedule_target_overview(Session& session);

}  // namespace dorvas
