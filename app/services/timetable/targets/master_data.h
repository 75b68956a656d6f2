#pragma once
// Project-local master data of the timetable: which master rows (`kreta_master_data`) a project sees, the
// name lists of the timetable forms and lookups, the name sets that conflict regeneration tests against,
// and the project's active schedule targets.
//
// Visibility: a shared teacher row (no project) that is not hand-made is seen by every project; any other
// row by the project that owns it (its workspace_id, else the whole-number "timetable_workspace_id" of its
// raw JSON); every row while the school year has no project. A row is hand-made when it has no import
// batch or its raw JSON's "source_type" is "manual".
//
// Each list and count works in the project given, else the current one (_workspace_id,
// project_scope.h), each in a fixed number of queries. Reads only; any thread that owns the session.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

namespace master_item_types {
inline constexpr std::string_view CLASS = "class";
inline constexpr std::string_view GROUP = "group";
inline constexpr std::string_view TEACHER = "teacher";
inline constexpr std::string_view SUBJECT = "subject";
inline constexpr std::string_view ROOM = "room";
}  // namespace master_item_types

// Whether the row is hand-made (no import batch, or raw JSON "source_type" "manual").
bool _master_is_manual(const KretaMasterData& row);
// The project that owns the row: workspace_id, else the raw JSON's whole-number timetable_workspace_id.
std::optional<std::int64_t> _master_owner(const KretaMasterData& row);
// `_master_visible_in_workspace`, for `project_id` in a school year that has (or has no) projects.
bool _master_visible_in_workspace(const KretaMasterData& row, std::optional<std::int64_t> project_id,
                                  bool year_has_projects);

// The active rows of a kind that the project sees (for teachers also the shared rows), in id order.
std::vector<KretaMasterData> visible_master_rows(Session& session, std::string_view item_type,
                                                 std::optional<std::int64_t> project_id = std::nullopt);

// `master_names`: the distinct stored names of visible_master_rows whose clean_text is not empty, in
// Hungarian order.
std::vector<std::string> master_names(Session& session, std::string_view item_type,
                                      std::optional<std::int64_t> project_id = std::nullopt);

// `timetable_teacher_names`: the distinct clean_text teacher names of the project's teaching assignments
// with weekly hours above zero, empty ones left out, in Hungarian order.
std::vector<std::string> timetable_teacher_names(Session& session,
                                                 std::optional<std::int64_t> project_id = std::nullopt);

// `_master_sets`: per kind the name keys (name_key) of the project's master names; teachers also hold the
// keys of timetable_teacher_names.
struct MasterSets {
  std::unordered_set<std::string> classes;
  std::unordered_set<std::string> groups;
  std::unordered_set<std::string> teachers;
  std::unordered_set<std::string> subjects;
  std::unordered_set<std::string> rooms;

  // The set of a kind ("class", "group", "teacher", "subject", "room"); std::invalid_argument otherwise.
  const std::unordered_set<std::string>& of(std::string_view item_type) const;
  bool operator==(const MasterSets&) const = default;
};
MasterSets _master_sets(Session& session, std::optional<std::int64_t> project_id = std::nullopt);
// The same sets from rows already read, for a reader that has them: every active master row of the
// school year (what `_master_sets` reads; only the columns the visibility and the name need must be
// filled), the project's teaching assignments (already resolved project; none: the whole year's), and
// whether the year has projects (_year_has_projects).
MasterSets _master_sets(const std::vector<KretaMasterData>& active_rows,
                        const std::vector<TimetableTeachingAssignment>& assignments,
                        std::optional<std::int64_t> project, bool year_has_projects);
bool _year_has_projects(Session& session);

// The rows active_schedule_targets reads, unordered, for a reader that wants a few columns of them.
Query active_schedule_targets_query(Session& session, bool include_technical,
                                    std::optional<std::int64_t> project_id);

// `active_schedule_targets`: the project's active targets (technical ones only when asked), ordered by
// target_type and then kreta_name, both by character code.
std::vector<ScheduleTarget> active_schedule_targets(Session& session, bool include_technical = false,
                                                    std::optional<std::int64_t> project_id = std::nullopt);
// `schedule_target_names`: their KRÉTA names in the same order.
std::vector<std::string> schedule_target_names(Session& session, bool include_technical = false,
                                               std::optional<std::int64_t> project_id = std::nullopt);

// `timetable_available_room_names`: the room master_names and the rooms the project's lessons are placed
// in, each identity once (the master spelling, else the most used), in Hungarian order: a room used only
// by a lesson ("–" from a takeover) is a room of the timetable too.
std::vector<std::string> timetable_available_room_names(
    Session& session, std::optional<std::int64_t> project_id = std::nullopt);

// `timetable_available_teacher_names`: the teachers of timetable_teacher_names and the teacher
// master_names, each identity once (NameSpellings: the master spelling, else the most used), in Hungarian
// order.
std::vector<std::string> timetable_available_teacher_names(
    Session& session, std::optional<std::int64_t> project_id = std::nullopt);

// `timetable_teacher_ids_by_name`: canonical teacher name -> teacher id: first the project's own active
// teacher rows (not the shared ones) in id order, the first per name; then the project's cards that carry
// a teacher id, in id order, for names without an id yet. Empty names are skipped.
std::map<std::string, std::int64_t> timetable_teacher_ids_by_name(
    Session& session, std::optional<std::int64_t> project_id = std::nullopt);

// `master_counts`: "teacher", "class", "group", "subject" and "room", always all five. The last four count
// the active visible rows of the kind; "teacher" the distinct canonical names of the teacher master_names
// and timetable_teacher_names, so a teacher in both counts once.
std::map<std::string, std::int64_t> master_counts(Session& session,
                                                  std::optional<std::int64_t> project_id = std::nullopt);

// `timetable_summary`: the project's counts, `critical` and `warnings` as stored rows. The pages show
// timetable_issue_summary (timetable_issue_groups.h) instead, which counts the open issue groups.
struct TimetableSummary {
  std::int64_t targets = 0;      // active schedule targets (not technical ones)
  std::int64_t assignments = 0;  // teaching assignments
  std::int64_t cards = 0;        // lesson cards
  std::int64_t placements = 0;
  std::int64_t unplaced = 0;  // cards that no placement of the project refers to
  std::int64_t critical = 0;  // conflicts "Kritikus"
  std::int64_t warnings = 0;  // conflicts "Figyelmeztetés"
  // The open issues by what the user has left to do, filled only by timetable_issue_summary
  // (timetable_issue_groups.h): a timetable just imported has every weekly hour and every room still to set,
  // which is work ahead, not a clash; nor is an unknown subject or a technical group in the master data.
  // `issues` = collisions + hours_mismatches + rooms_missing + data_findings.
  std::int64_t issues = 0;
  std::int64_t collisions = 0;        // lessons that clash: a teacher, a room, a class or group twice at once
  std::int64_t hours_mismatches = 0;  // weekly_hours_mismatch groups
  std::int64_t rooms_missing = 0;     // missing_room groups
  std::int64_t data_findings = 0;     // every other open issue: master data, targets, an unknown room

  bool operator==(const TimetableSummary&) const = default;
};
TimetableSummary timetable_summary(Session& session, std::optional<std::int64_t> project_id = std::nullopt);
// The same without the two conflict counts (left 0), for a reader that counts the conflicts its own way.
TimetableSummary timetable_row_counts(Session& session,
                                      std::optional<std::int64_t> project_id = std::nullopt);

}  // namespace dorvas
