#pragma once
// Finding schedule targets of a project: by name, by id, for lesson cards, and the four maps with which
// the imports resolve the class and group headers of their files without a query per cell. Also the one
// way an import records a timetable data finding.
//
// Names are always compared by their canonical form (a target's KRÉTA name or its name). Each call works
// in the project given, else the current one; without a project, on the targets that belong to none.
// Reads only, except _add_timetable_data_issue. Threads: like the session.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

// `_class_targets`: the project's active class targets (technical ones included), in the order of
// active_schedule_targets (KRÉTA name by character code, then id).
std::vector<ScheduleTarget> _class_targets(Session& session,
                                           std::optional<std::int64_t> project_id = std::nullopt);

// The project's active targets (technical ones included) in active_schedule_targets order, asked by name
// in memory: what _target_by_name answers, for callers that ask many names.
class ActiveTargets {
 public:
  explicit ActiveTargets(std::vector<ScheduleTarget> targets);
  // The first target whose canonical KRÉTA name or canonical name equals canonical(`name`), among
  // `target_types` when that is not empty; nullptr for an empty name or no match.
  const ScheduleTarget* by_name(std::string_view name,
                                std::span<const std::string_view> target_types = {}) const;
  const std::vector<ScheduleTarget>& targets() const { return targets_; }

 private:
  std::vector<ScheduleTarget> targets_;
  // canonical name -> indexes of the targets that carry it, in order
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
};
ActiveTargets active_targets(Session& session, std::optional<std::int64_t> project_id = std::nullopt);

// `_target_by_name`.
std::optional<ScheduleTarget> _target_by_name(Session& session, std::string_view name,
                                              std::span<const std::string_view> target_types = {},
                                              std::optional<std::int64_t> project_id = std::nullopt);

// `_target_by_id_map`: id -> target over the project's active targets.
std::map<std::int64_t, ScheduleTarget> _target_by_id_map(
    Session& session, std::optional<std::int64_t> project_id = std::nullopt);

// `card_target_map`: card id -> the card's target, for every card whose schedule_target_id names a
// target of the project (active or not). One query.
std::map<std::int64_t, ScheduleTarget> card_target_map(Session& session,
                                                       std::span<const TimetableLessonCard> cards,
                                                       std::optional<std::int64_t> project_id = std::nullopt);

// The target `target_id` when it is the project's (active or not); none without a project. One query.
std::optional<ScheduleTarget> project_target(Session& session, std::int64_t target_id,
                                             std::optional<std::int64_t> project_id);

// Target id -> KRÉTA name over every target of the project (active or not). One query.
std::map<std::int64_t, std::string> target_kreta_names(Session& session, std::int64_t project_id);

// `_find_parent_class_id` over the project's _class_targets (target_names.h has the rule).
std::optional<std::int64_t> _find_parent_class_id(Session& session, std::string_view group_name,
                                                  std::optional<std::int64_t> project_id = std::nullopt);

// `_schedule_target_lookups`: the project's active targets (technical ones included) entered in id order
// under their canonical name and canonical KRÉTA name (empty keys skipped; the lowest id keeps a key):
// all of them, the classes, the groups (GROUP_TARGET_TYPES), and by id. One query.
//
// Not for concurrent use: resolving remembers the canonical form of every header it met, since an
// import asks the same few headers for every cell.
struct ScheduleTargetLookups {
  std::unordered_map<std::string, std::int64_t> all_by_name;
  std::unordered_map<std::string, std::int64_t> classes_by_name;
  std::unordered_map<std::string, std::int64_t> groups_by_name;
  std::unordered_map<std::int64_t, ScheduleTarget> by_id;

  // canonical(text), remembered.
  const std::string& key_of(std::string_view text) const;

 private:
  mutable std::unordered_map<std::string, std::string> keys_;
};
ScheduleTargetLookups _schedule_target_lookups(Session& session,
                                               std::optional<std::int64_t> project_id = std::nullopt);

// `_resolve_schedule_target_cached`: the target a class header and group header of an imported file
// name, tried in order: the group target of a group header that is not generic (_is_generic_group_header);
// for a non-empty class header the class target of that name, else the group target of it; any target
// named by a non-generic group header; else nullptr. The pointer lives as long as `maps`.
const ScheduleTarget* _resolve_schedule_target_cached(std::string_view class_header,
                                                      std::string_view group_header,
                                                      const ScheduleTargetLookups& maps);

// `_target_legacy_names_cached`: the class and group name to store on an assignment or card for `target`:
// a class gives its KRÉTA name and no group; a group its parent class's KRÉTA name (the parent looked up
// in `targets_by_id`, else `fallback_class` cleaned by clean_text) and its own KRÉTA name.
struct LegacyNames {
  std::optional<std::string> class_name;
  std::optional<std::string> group_name;

  bool operator==(const LegacyNames&) const = default;
};
LegacyNames _target_legacy_names_cached(
    const ScheduleTarget& target, const Value& fallback_class,
    const std::unordered_map<std::int64_t, ScheduleTarget>& targets_by_id);

// `_add_timetable_data_issue`: one finding through add_finding with entity type "timetable", no entity id,
// no normalised value; title and texts from the check catalogue, an earlier review decision of the same
// finding kept inside a decision-preserving scope. Nothing is committed.
DataQualityIssue _add_timetable_data_issue(Session& session, std::string_view check_key,
                                           std::string_view severity,
                                           std::optional<std::string_view> field_name,
                                           const Value& raw_value);

}  // namespace dorvas
