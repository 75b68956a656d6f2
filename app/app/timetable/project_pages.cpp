/*
 * Turns what the timetable services return into the JSON that the templates and the block editor
 * read. Each public function first reads through the session, then hands the rows to the small
 * view helpers above it, which fix the key names and copy the values, so the result does not
 * depend on the service structs after the return. The target overview takes the longest path: the
 * links are grouped by target first, and the edit table's rows are then filled from that grouping.
 * The two page contexts use plain json, the block state ordered_json, which keeps its keys in the
 * order written here.
 */
#include "app/app/timetable/project_pages.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/template_rows.h"
#include "app/app/timetable/page_helpers.h"
#include "app/db/settings.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/hand_settings.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/parallel_blocks.h"
#include "app/services/timetable/targets/target_overview.h"
#include "app/services/timetable/vocabulary/target_labels.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Absent becomes null and not 0, so a student count of 0 stays distinct from an unknown one; the
// helper serves counts as well as ids.
json optional_id(const std::optional<std::int64_t>& id) { return id ? json(*id) : json(nullptr); }

// The target as the page shows it, with the labels of its type and category. The stored KRÉTA row and the
// time stamps stay out: the page shows none of them, and a full school has some hundred targets, several
// of them in more than one list.
json target_view(const ScheduleTarget& target) {
  // A target without a category gets "" here, so the key holds a string in every case.
  const std::string category = target.target_category.value_or("");
  return {{"id", target.id},
          {"name", target.name},
          {"kreta_name", target.kreta_name},
          {"target_type", target.target_type},
          {"type_label", target_type_label(&target)},
          {"target_category", category},
          {"category_label", target_category_label(&target)},
          {"parent_class_id", optional_id(target.parent_class_id)},
          {"student_count", optional_id(target.student_count)},
          {"is_technical", target.is_technical},
          {"is_active", target.is_active}};
}

// A value outside the three known ones is returned unchanged and so shown raw instead of blank.
// The view may point into the argument, so the argument must outlive its use; link_view copies it
// into the JSON at once.
std::string_view confidence_label(std::string_view confidence) {
  if (confidence == "high") return "Magas";
  if (confidence == "medium") return "Közepes";
  if (confidence == "low") return "Alacsony";
  return confidence;
}

json link_view(const ScheduleTargetClassLink& link) {
  return {{"id", link.id},
          {"schedule_target_id", link.schedule_target_id},
          {"class_target_id", link.class_target_id},
          {"relation_type", link.relation_type},
          {"confidence", link.confidence},
          {"confidence_label", confidence_label(link.confidence)},
          {"is_primary", link.is_primary},
          {"is_confirmed", link.is_confirmed}};
}

// Where a shown value of a target comes from: its master row, or the user's edit that outlasts the row's
// synchronisation. Targets made elsewhere (by hand, from an archive without master data) get no mark.
json origin_view(const ScheduleTarget& target, bool hand_set) {
  // Both source fields must be present, and the tests for them stand first because the comparisons
  // dereference source_type.
  const bool from_master =
      target.source_id && target.source_type &&
      (*target.source_type == "kreta_classes_export" || *target.source_type == "kreta_groups_export");
  // Becomes a JSON null, which a template section treats as false, so no mark is drawn.
  if (!from_master) return nullptr;
  return {{"hand", hand_set}, {"label", hand_set ? "kézzel beállítva" : "törzsadatból"}};
}

json targets_view(const std::vector<ScheduleTarget>& targets) {
  json out = json::array();
  for (const ScheduleTarget& target : targets) out.push_back(target_view(target));
  return out;
}

json overview_view(const ScheduleTargetOverview& overview) {
  // Holds pointers into overview.all_targets, which stays unchanged for the whole call.
  std::map<std::int64_t, const ScheduleTarget*> by_id;
  for (const ScheduleTarget& target : overview.all_targets) by_id[target.id] = &target;
  // An id that is not among all_targets gives "", so a link to such a class still yields a row,
  // with an empty class name.
  const auto name_of = [&](std::int64_t id) {
    const auto found = by_id.find(id);
    return found == by_id.end() ? std::string() : found->second->kreta_name;
  };

  json classes = json::array();
  for (const ClassTargetEntry& entry : overview.classes) {
    json groups = json::array();
    for (const TargetLink& link : entry.groups)
      groups.push_back({{"target", target_view(link.target)}, {"link", link_view(link.link)}});
    // has_groups is read from the entry and not from the JSON list, which has been moved from by
    // then. As a flag of its own it lets the template test for groups once, where a section over
    // the list would repeat for each group.
    classes.push_back({{"target", target_view(entry.target)},
                       {"groups", std::move(groups)},
                       {"has_groups", !entry.groups.empty()}});
  }

  json links_by_target = json::object();
  for (const auto& [target_id, links] : overview.links_by_target) {
    json rows = json::array();
    for (const ScheduleTargetClassLink& link : links) {
      json row = link_view(link);
      row["class_name"] = name_of(link.class_target_id);
      rows.push_back(std::move(row));
    }
    // JSON object keys are text, so the links of target 12 stand under "12"; the lookup below must
    // build its key the same way.
    links_by_target[std::to_string(target_id)] = std::move(rows);
  }

  // Every target with its links beside it, for the edit table (mustache cannot index a map by a key).
  json all_targets = json::array();
  for (const ScheduleTarget& target : overview.all_targets) {
    json view = target_view(target);
    const std::string key = std::to_string(target.id);
    // The test comes first because operator[] on a missing key would insert a null entry into
    // links_by_target, which is itself part of the result. A target without links gets an empty
    // list. The links are copied here, not moved, for the same reason.
    view["links"] = links_by_target.contains(key) ? links_by_target[key] : json::array();
    view["parent_class_name"] = target.parent_class_id ? name_of(*target.parent_class_id) : std::string();
    const HandSetFields hand = hand_set_fields(target);
    // The type column covers both the type and the technical flag, so an edit of either one marks
    // it as set by hand.
    view["type_origin"] = origin_view(target, hand.target_type || hand.is_technical);
    view["category_origin"] = origin_view(target, hand.target_category.has_value());
    view["parent_origin"] = origin_view(target, hand.parent_set);
    view["removed_links"] = removed_class_links(target);
    all_targets.push_back(std::move(view));
  }

  json review_links = json::array();
  for (const ReviewLink& review : overview.review_links) {
    // class_target is null when the reviewed link has no class row to show.
    review_links.push_back(
        {{"target", target_view(review.target)},
         {"link", link_view(review.link)},
         {"class_target", review.class_target ? target_view(*review.class_target) : json(nullptr)}});
  }

  json suggestions = json::array();
  for (const BlockSuggestion& suggestion : overview.suggestions) {
    // The same ids as in `targets`, in the same order, as a flat list.
    json ids = json::array();
    for (const ScheduleTarget& target : suggestion.targets) ids.push_back(target.id);
    suggestions.push_back({{"name", suggestion.name},
                           {"block_type", suggestion.block_type},
                           {"targets", targets_view(suggestion.targets)},
                           {"target_ids", std::move(ids)}});
  }

  json blocks = json::array();
  for (const BlockWithTargets& block : overview.blocks)
    blocks.push_back({{"block", row_view(block.block)}, {"targets", targets_view(block.targets)}});

  // links_by_target can be moved only here, after the loop over all targets has copied from it.
  return {{"classes", std::move(classes)},
          {"unassigned_groups", targets_view(overview.unassigned_groups)},
          {"unknown_groups", targets_view(overview.unknown_groups)},
          {"technical_groups", targets_view(overview.technical_groups)},
          {"all_classes", targets_view(overview.all_classes)},
          {"all_targets", std::move(all_targets)},
          {"links_by_target", std::move(links_by_target)},
          {"review_links", std::move(review_links)},
          {"suggestions", std::move(suggestions)},
          {"blocks", std::move(blocks)},
          {"deactivated_by_hand", targets_view(overview.deactivated_by_hand)},
          {"has_deactivated_by_hand", !overview.deactivated_by_hand.empty()}};
}

}  // namespace

json timetable_preparation_context(Session& session, std::string_view error, IssueGroupKeys& keys) {
  const std::optional<TimetableWorkspace> project = get_active_workspace(session);
  // Without an active project the id stays empty and is passed on as such to the counts and the
  // summary; the page is still built.
  const std::optional<std::int64_t> project_id = project ? std::optional(project->id) : std::nullopt;
  json counts = json::object();
  for (const auto& [kind, count] : master_counts(session, project_id)) counts[kind] = count;
  // One `keys` object serves both the checklist and the summary. The braces evaluate their entries
  // from left to right, so the checklist is worked out before the summary. The test of `project`
  // guards the flag's dereference and gives false without a project.
  return {{"hide_page_header", true},
          {"hide_page_actions", true},
          {"timetable_sources", source_status_view(_timetable_source_status(session))},
          {"checklist", checklist_view(_timetable_checklist(session, keys))},
          {"counts", std::move(counts)},
          {"summary", timetable_summary_view(timetable_issue_summary(session, project_id, keys))},
          {"legacy_reimport_required", project && project->legacy_reimport_required},
          {"message", timetable_last_message(session)},
          {"error", error}};
}

json timetable_targets_context(Session& session, IssueGroupKeys& keys) {
  // Must stay ahead of the summary: building the overview runs the target migration, and the
  // summary below is then worked out after it.
  const ScheduleTargetOverview overview = schedule_target_overview(session);
  json categories = json::array();
  // The categories keep the order of TARGET_CATEGORY_LABELS.
  for (const auto& [key, label] : TARGET_CATEGORY_LABELS)
    categories.push_back({{"key", key}, {"label", label}});
  return {{"overview", overview_view(overview)},
          {"categories", std::move(categories)},
          {"summary", timetable_summary_view(timetable_issue_summary(session, _workspace_id(session), keys))},
          {"message", timetable_last_message(session)}};
}

ordered_json parallel_block_state(Session& session, bool ok, std::string_view message) {
  const ParallelBlockManagementOverview overview = parallel_block_management_overview(session);
  ordered_json blocks = ordered_json::array();
  for (const BlockEditorBlock& block : overview.blocks) {
    // Built from block.targets, while target_ids is taken over from the block as the service gave
    // it.
    ordered_json names = ordered_json::array();
    for (const ScheduleTarget& target : block.targets) names.push_back(target.kreta_name);
    blocks.push_back({{"id", block.block.id},
                      {"name", block.block.name},
                      {"target_ids", block.target_ids},
                      {"target_names", std::move(names)}});
  }
  ordered_json assignments = ordered_json::object();
  for (const BlockEditorTarget& target : overview.targets) {
    // Each inner pair starts with a string, so the braces become an object and not a list. A group
    // in no block keeps its entry, with a null block_id, so the receiver can tell it from a group
    // that is not eligible. Both branches are spelled as ordered_json because the conditional
    // needs one common type.
    assignments[std::to_string(target.target.id)] = {
        {"block_id",
         target.assigned_block_id ? ordered_json(*target.assigned_block_id) : ordered_json(nullptr)},
        {"block_name", target.assigned_block_name}};
  }
  return {{"ok", ok},
          {"message", message},
          {"blocks", std::move(blocks)},
          {"assignments", std::move(assignments)}};
}

}  // namespace dorvas
