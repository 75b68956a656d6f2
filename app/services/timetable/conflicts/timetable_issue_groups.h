#pragma once
// Timetable issue groups: the stored conflict rows of a project folded into one visible issue per
// problem, their categories and labels, and the review marks that take a group off the active list.
//
// A regeneration rebuilds every conflict row with new ids, so a mark names a problem by what survives:
// its type, its group key and the cards and placements involved (the review fingerprint). Marks live in
// one global setting per project, `timetable_reviewed_conflicts:{project id}`, a JSON array of
// fingerprints in ascending order; a value that cannot be read counts as no marks, and the setting is
// never cleaned (marks of vanished problems match nothing).
//
// Projects: a call given a project works on its rows; without one on the rows that belong to no project.
// Threads: like the session. `_set_timetable_issue_reviewed` takes the write lock before it reads, so
// two marks set at once on two sessions both survive.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/conflicts/conflict_snapshot.h"
#include "app/services/timetable/targets/master_data.h"

namespace dorvas {

// The number a text of decimal digits alone writes (a key part, an id held as text), when it fits 64
// bits; nullopt for anything else, signs and blanks included.
std::optional<std::int64_t> digits_value(std::string_view text);

struct ConflictTypeLabel {
  std::string_view conflict_type;
  std::string_view label;
};

inline constexpr std::array<ConflictTypeLabel, 21> CONFLICT_TYPE_LABELS = {{
    {"weekly_hours_mismatch", "Óraszám eltérés"},
    {"missing_room", "Hiányzó helyiség"},
    {"unknown_room", "Ismeretlen helyiség"},
    {"teacher_collision", "Tanári ütközés"},
    {"target_collision", "Osztály / csoport ütközés"},
    {"class_conflict", "Osztályütközés"},
    {"group_conflict", "Csoportütközés"},
    {"room_collision", "Teremütközés"},
    {"room_conflict", "Teremütközés"},
    {"duplicate_placement", "Dupla elhelyezés"},
    {"missing_schedule_target", "Hiányzó kapcsolódó osztály / cél"},
    {"unassigned_target", "Hiányzó kapcsolódó osztály / cél"},
    {"non_exportable_schedule_target", "Exportkritikus hiba"},
    {"unknown_teacher", "Ismeretlen tanár"},
    {"unknown_subject", "Ismeretlen tantárgy"},
    {"technical_target_scheduled", "Figyelmeztetés"},
    {"target_parent_missing", "Kapcsolódó osztály ellenőrizendő"},
    {"parallel_block_time_mismatch", "Párhuzamos csoportok eltérő időpontban"},
    {"student_collision", "Tanulói ütközés"},
    {"class_view_possible_student_overlap", "Osztály átfedés"},
    {"export_error", "Exportkritikus hiba"},
}};

inline constexpr std::string_view DEFAULT_CONFLICT_LABEL = "Órarendi ellenőrzés";

// `_conflict_type_label`: the type's label; else `fallback` when it is not empty; else
// DEFAULT_CONFLICT_LABEL.
std::string _conflict_type_label(std::string_view conflict_type, std::string_view fallback = "");

namespace issue_category_types {
inline constexpr std::array<std::string_view, 5> CLASS_OVERLAP = {"class_view_possible_student_overlap",
                                                                  "target_collision", "student_collision",
                                                                  "class_conflict", "group_conflict"};
inline constexpr std::array<std::string_view, 4> ROOM = {"missing_room", "unknown_room", "room_collision",
                                                         "room_conflict"};
inline constexpr std::array<std::string_view, 1> TEACHER = {"teacher_collision"};
inline constexpr std::array<std::string_view, 1> HOURS = {"weekly_hours_mismatch"};
inline constexpr std::array<std::string_view, 7> TARGET = {"missing_schedule_target",
                                                           "unassigned_target",
                                                           "non_exportable_schedule_target",
                                                           "technical_target_scheduled",
                                                           "target_parent_missing",
                                                           "duplicate_placement",
                                                           "export_error"};
inline constexpr std::array<std::string_view, 2> MASTER_DATA = {"unknown_teacher", "unknown_subject"};
inline constexpr std::array<std::string_view, 1> OTHER = {"parallel_block_time_mismatch"};
}  // namespace issue_category_types

struct TimetableIssueCategory {
  std::string_view key;
  std::string_view label;
  std::span<const std::string_view> conflict_types;
};

inline constexpr std::string_view OTHER_ISSUE_CATEGORY = "other_issue";

// In the tab order of the conflicts page.
inline constexpr std::array<TimetableIssueCategory, 7> TIMETABLE_ISSUE_CATEGORIES = {{
    {"class_overlap", "Osztály átfedés", issue_category_types::CLASS_OVERLAP},
    {"room_issue", "Helyiségek", issue_category_types::ROOM},
    {"teacher_conflict", "Tanári ütközés", issue_category_types::TEACHER},
    {"hours_mismatch", "Óraszám eltérés", issue_category_types::HOURS},
    {"target_issue", "Célok és csoportok", issue_category_types::TARGET},
    {"master_data_issue", "Törzsadatok", issue_category_types::MASTER_DATA},
    {OTHER_ISSUE_CATEGORY, "Egyéb ellenőrzés", issue_category_types::OTHER},
}};

// `_timetable_issue_category` (TIMETABLE_ISSUE_TYPE_TO_CATEGORY): the key of the category that lists the
// type; OTHER_ISSUE_CATEGORY for any type none lists, so no row is ever hidden.
std::string_view _timetable_issue_category(std::string_view conflict_type);

inline constexpr std::array<std::string_view, 15> TIMETABLE_REVIEWABLE_CONFLICT_TYPES = {
    "export_error",
    "missing_room",
    "unknown_room",
    "room_conflict",
    "room_collision",
    "target_collision",
    "student_collision",
    "teacher_collision",
    "unassigned_target",
    "duplicate_placement",
    "target_parent_missing",
    "missing_schedule_target",
    "technical_target_scheduled",
    "non_exportable_schedule_target",
    "class_view_possible_student_overlap"};
bool is_reviewable_conflict_type(std::string_view conflict_type);

// `_collision_issue_identity`: for room_conflict, room_collision, target_collision and teacher_collision
// rows whose related key ("week|day|period|entity|...") has at least four parts, an all-digit third and a
// non-empty day and entity. The trailing placement ids are left out, so every pair of lessons in one slot
// on one teacher, target or room shares the identity.
struct CollisionIssueIdentity {
  std::string conflict_type;
  std::string week;
  std::string day;
  std::int64_t period = 0;
  std::string entity;

  auto operator<=>(const CollisionIssueIdentity&) const = default;
};
std::optional<CollisionIssueIdentity> _collision_issue_identity(const TimetableConflict& conflict);

// `_class_overlap_issue_identity`: of a related key that (after leading blanks) is a JSON object with a
// non-empty text `day`, a non-zero whole `period` (missing: 0) and at least one id in `card_ids` or
// `placement_ids` (elements whose text is all digits, ascending). `week` and `class_target_id` do not
// enter it.
struct ClassOverlapIssueIdentity {
  std::string day;
  std::int64_t period = 0;
  std::vector<std::int64_t> card_ids;
  std::vector<std::int64_t> placement_ids;

  auto operator<=>(const ClassOverlapIssueIdentity&) const = default;
};
std::optional<ClassOverlapIssueIdentity> _class_overlap_issue_identity(const TimetableConflict& conflict);

// One visible issue: rows of one type that describe one problem.
struct TimetableIssueGroup {
  // The group key as canonical JSON array text: ["teacher_collision","A","Hétfő",3,"minta tanar"],
  // ["student_collision","Hétfő",3,[4,9],[11,12]], ["target_parent_missing","17"], or, for a row that is a
  // group of its own, [type,row id] with `own` set.
  std::string key;
  bool own = false;
  std::vector<TimetableConflict> members;  // ascending id; never empty
  std::string_view category;
  std::string review_fingerprint;  // set by _timetable_issue_state

  const TimetableConflict& primary() const { return members.front(); }
  std::int64_t issue_id() const { return members.front().id; }
};

// `_canonical_timetable_issue_groups`: each row joins the group of the first key that applies — its
// collision identity; for student_collision and class_view_possible_student_overlap its overlap identity;
// for the pair and block types a non-empty related key; else its own id. Groups by lowest member id.
std::vector<TimetableIssueGroup> _canonical_timetable_issue_groups(std::vector<TimetableConflict> conflicts);

// `_timetable_issue_review_fingerprint`: SHA-256 (lower-case hex) of the canonical JSON of conflict_type,
// group_key (an array; null for a group of its own), the distinct card_ids and placement_ids of the
// members (ascending) and, only for a group of its own without ids, legacy_conflict_id.
std::string _timetable_issue_review_fingerprint(const TimetableIssueGroup& group);

std::string _timetable_reviewed_conflicts_setting_key(std::int64_t project_id);

// `_reviewed_timetable_issue_keys`: the stored fingerprints (non-empty texts of the stored array); empty
// for no project and for a value that is not a JSON array.
std::set<std::string> _reviewed_timetable_issue_keys(Session& session,
                                                     std::optional<std::int64_t> project_id);

// `_set_timetable_issue_reviewed`: adds or removes `fingerprint` and writes the whole array back, in
// ascending order, in one write transaction begun before the read; commits the session (with anything
// else pending in it). Does nothing for no project or an empty fingerprint.
void _set_timetable_issue_reviewed(Session& session, std::optional<std::int64_t> project_id,
                                   std::string_view fingerprint, bool reviewed);

// What a review mark posted from the checks page did.
enum class IssueReviewMark {
  no_project,  // there is no active project (nothing changed)
  gone,        // the group is gone, the page was stale, or the group cannot be reviewed (nothing changed)
  marked,      // the mark is set or cleared
};

// `mark_issue_group_reviewed`: in the active project, the issue group whose issue id (its primary row's id)
// is `issue_id`. Ids are rowids a regeneration may hand to another problem, so a non-empty
// `shown_fingerprint` (the one the page showed) that is not the group's fingerprint now is a stale page
// and `gone`, as are an id that names no group and a group whose type is not reviewable. Otherwise
// _set_timetable_issue_reviewed with the group's fingerprint.
IssueReviewMark mark_issue_group_reviewed(Session& session, std::int64_t issue_id,
                                          std::string_view shown_fingerprint, bool reviewed);

// Every conflict row of the project (none: of no project), ascending id.
std::vector<TimetableConflict> project_conflict_rows(Session& session,
                                                     std::optional<std::int64_t> project_id);

// The ids of the cards that a stored conflict of a real clash (OVERVIEW_ACTUAL_CONFLICT_TYPES) names, in
// the project (without one, in the selected school year): the cards the grids and panels mark. One query.
std::set<std::int64_t> cards_with_actual_conflicts(Session& session, std::optional<std::int64_t> project_id);

// The group keys of keyed rows by their type and related key, which alone decide them, kept from one
// count to the next: a page load reads most of the keys the last one read, and an overlap key is a JSON
// text to parse. The application owns one and hands it to every request
// (RequestContext::issue_group_keys); a test or a benchmark makes its own. Forgotten whole past a size no
// school reaches, so it never grows without bound.
//
// Threads: any; it guards its keys with its own mutex.
class IssueGroupKeys {
 public:
  IssueGroupKeys() = default;
  IssueGroupKeys(const IssueGroupKeys&) = delete;
  IssueGroupKeys& operator=(const IssueGroupKeys&) = delete;

  // The group key of a row of a keyed type with a related key, as _canonical_timetable_issue_groups
  // keys it.
  std::string of(const TimetableConflict& row);

 private:
  static constexpr std::size_t kMaxKeys = 20000;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> keys_;  // guarded by mutex_; type, NUL, related key
};

struct TimetableIssueState {
  std::vector<TimetableIssueGroup> groups;    // all, in group order, each with its fingerprint
  std::vector<TimetableIssueGroup> active;    // fingerprint not stored
  std::vector<TimetableIssueGroup> reviewed;  // fingerprint stored
};

// `_timetable_issue_state` of the given rows, or of every row of the project.
TimetableIssueState _timetable_issue_state(Session& session, std::optional<std::int64_t> project_id,
                                           std::vector<TimetableConflict> conflicts);
TimetableIssueState _timetable_issue_state(Session& session, std::optional<std::int64_t> project_id);

// `timetable_issue_summary` of the project given, else the current one: timetable_summary with
// `critical` and `warnings` the numbers of active groups whose primary row is "Kritikus", respectively
// "Figyelmeztetés", and the active groups split into collisions, weekly hours still off and placed lessons
// still without a room. Every page and the editor's answers read their counts here, so the header, the
// checks page's "Mind" tab and the export page never disagree; `_timetable_export_summary` is the same
// count, the one the KRÉTA export guards with (kreta_export.h), so a reviewed critical group does not
// block it. `keys` keeps the group keys for the next count.
TimetableSummary timetable_issue_summary(Session& session, std::optional<std::int64_t> project_id,
                                         IssueGroupKeys& keys);

// `issue_group_key`: the group key text of a row of this type and related key, as
// _canonical_timetable_issue_groups keys it; none for a row that is a group of its own.
std::optional<std::string> issue_group_key(std::string_view conflict_type,
                                           const std::optional<std::string>& related_key);

// timetable_issue_summary of the project of `committed`, the state a commit of the edit engine left,
// whose kept conflicts (memo and stored_ids) are the project's stored rows in id order with their
// issue_group_key: the same counts without reading the rows back, and the row counts from the
// snapshot's rows when it holds every placement of the project. With review marks stored it reads and
// groups the rows as timetable_issue_summary does, since a mark matches a group by its members; without
// kept conflicts it is timetable_issue_summary of the project.
TimetableSummary timetable_issue_summary(Session& session, const TimetableConflictSnapshot& committed,
                                         IssueGroupKeys& keys);
// The export's guard counts once per export, with keys of its own.
TimetableSummary _timetable_export_summary(Session& session, std::optional<std::int64_t> project_id);

}  // namespace dorvas
