/*
 * Gathers everything the targets page shows for one project into a single ScheduleTargetOverview.
 * Old targets are migrated first, then the active targets and their class links are read and
 * sorted into lists, with groups placed under their classes. The same targets and links then feed
 * the parallel block suggestions. Saved blocks and the targets switched off by hand come last,
 * from a second read that includes inactive targets.
 */
#include "app/services/timetable/targets/target_overview.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "app/core/hungarian.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/targets/hand_settings.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_names.h"

namespace dorvas {

namespace {

using timetable_tables::rows;

}  // namespace

ScheduleTargetOverview schedule_target_overview(Session& session) {
  const std::optional<std::int64_t> project = _workspace_id(session);
  // Has to run before the reads below, so that they see the targets it makes or changes. It is
  // told to commit, so calling this overview can write to the database.
  migrate_legacy_timetable_targets(session, Commit::yes, project);

  const std::vector<ScheduleTarget> targets = active_schedule_targets(session, true, project);
  const std::vector<ScheduleTargetClassLink> links = rows<ScheduleTargetClassLink>(
      session, project_query<ScheduleTargetClassLink>(project).order_by("class_target_id").order_by("id"));
  // Points into `targets`, which is const and outlives the map, so the pointers stay good through
  // the whole function.
  std::unordered_map<std::int64_t, const ScheduleTarget*> by_id;
  for (const ScheduleTarget& target : targets) by_id.emplace(target.id, &target);

  ScheduleTargetOverview out;
  std::unordered_map<std::int64_t, std::vector<TargetLink>> groups_of_class;
  for (const ScheduleTargetClassLink& link : links) {
    const auto target = by_id.find(link.schedule_target_id);
    // A link whose own target is not among the active ones is left out of both maps.
    if (target == by_id.end()) continue;
    out.links_by_target[link.schedule_target_id].push_back(link);
    if (target->second->target_type != "class")
      groups_of_class[link.class_target_id].push_back(TargetLink{*target->second, link});
  }
  for (const ScheduleTarget& target : targets) {
    out.all_targets.push_back(target);
    if (target.target_type == "class") {
      out.all_classes.push_back(target);
      continue;
    }
    // These lists overlap on purpose of the checks: one group can be technical, unknown and
    // unassigned at once, and only the unassigned case ends its turn, as it has no links to look
    // at.
    if (target.is_technical) out.technical_groups.push_back(target);
    if (target.target_category && *target.target_category == "egyeb") out.unknown_groups.push_back(target);
    const auto own = out.links_by_target.find(target.id);
    if (own == out.links_by_target.end()) {
      out.unassigned_groups.push_back(target);
      continue;
    }
    for (const ScheduleTargetClassLink& link : own->second) {
      // More than one link puts all of a group's links up for review, even confirmed ones: a group
      // linked to two classes gives two entries. A single link is listed only when it is
      // unconfirmed or of low confidence.
      if (link.confidence == "low" || !link.is_confirmed || own->second.size() > 1) {
        // The class may be inactive and so missing from by_id; the link is still listed, without a
        // class.
        const auto klass = by_id.find(link.class_target_id);
        out.review_links.push_back(
            ReviewLink{target, link,
                       klass == by_id.end() ? std::nullopt : std::optional<ScheduleTarget>(*klass->second)});
      }
    }
  }
  for (std::vector<ScheduleTarget>* list : {&out.unassigned_groups, &out.unknown_groups,
                                            &out.technical_groups, &out.all_classes, &out.all_targets})
    sort_targets(*list);
  // Runs after the sort, so the entries take the order of all_classes. A class without groups
  // still gets an entry.
  for (const ScheduleTarget& klass : out.all_classes) {
    ClassTargetEntry entry{klass, {}};
    if (auto found = groups_of_class.find(klass.id); found != groups_of_class.end()) {
      entry.groups = std::move(found->second);
      sort_by_target_order(entry.groups,
                           [](const TargetLink& link) -> const ScheduleTarget& { return link.target; });
    }
    out.classes.push_back(std::move(entry));
  }

  const std::vector<ParallelBlock> blocks =
      rows<ParallelBlock>(session, project_query<ParallelBlock>(project).order_by("id"));
  std::vector<ScheduleTarget> eligible;
  for (const ScheduleTarget& target : targets) {
    // Technical targets are kept out of the suggestions, though they appear in the lists above.
    if (!target.is_technical) eligible.push_back(target);
  }
  out.suggestions = parallel_block_suggestions_of(eligible, links, blocks);

  // Members in any state: every target of the project, not only the active ones.
  std::unordered_map<std::int64_t, ScheduleTarget> every_target;
  for (ScheduleTarget& target : rows<ScheduleTarget>(session, project_query<ScheduleTarget>(project)))
    every_target.emplace(target.id, std::move(target));
  for (const auto& [id, target] : every_target) {
    if (!target.is_active && hand_set_fields(target).deactivated) out.deactivated_by_hand.push_back(target);
  }
  // The map is walked in no fixed order, so this sort is what makes the list the same on each
  // call.
  sort_targets(out.deactivated_by_hand);
  std::unordered_map<std::int64_t, std::vector<ScheduleTarget>> members;
  for (const ParallelBlockItem& item :
       rows<ParallelBlockItem>(session, project_query<ParallelBlockItem>(project).order_by("id"))) {
    const auto target = every_target.find(item.schedule_target_id);
    if (target == every_target.end()) continue;
    auto& list = members[item.parallel_block_id];
    // A block with two items for the same target shows that target once.
    if (std::none_of(list.begin(), list.end(),
                     [&](const ScheduleTarget& t) { return t.id == target->first; }))
      list.push_back(target->second);
  }
  std::vector<std::pair<HungarianSortKey, BlockWithTargets>> keyed;
  for (const ParallelBlock& block : blocks) {
    // A block without items gets an empty member list from the map and is still shown.
    BlockWithTargets entry{block, std::move(members[block.id])};
    sort_targets(entry.targets);
    keyed.emplace_back(hungarian_sort_key(block.name), std::move(entry));
  }
  // Each sort key is built once per block, not at every comparison. Blocks were read in id order
  // and the sort is stable, so blocks with equal keys stay in id order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& entry : keyed) out.blocks.push_back(std::move(entry.second));
  return out;
}

}  // namespace dorvas
