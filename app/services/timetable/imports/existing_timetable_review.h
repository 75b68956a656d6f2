#pragma once
// The review of an existing KRÉTA timetable before it is taken over: what the import would do and what the
// user must decide (equally named master rows, groups whose classes are unknown, one-off event rows, which
// state of the file's history to take). The review changes nothing in the project; at most it records the
// upload as an import batch waiting in "Ellenőrzendő". The commit (existing_timetable_import.h) applies the
// answers; it also brings the project's reference data in line through the reconciliation below.
//
// A group is asked about only when the commit would use the answer and nothing settles it: the rows the
// commit takes by default hold it, its rows name no class, its name names no class the import knows, its
// relationship is not settled yet, and there is a class to choose (one the project holds, or one the
// file's rows name). A name that only names grades ("9. évf. német") is a proposal, not an answer, so such
// a group is still asked. Asked groups whose names point to the same classes form one question, so that
// one answer covers them all. An archive's group is asked only when it has lessons placed in the file,
// since only those would make the load refuse.
//
// Names are compared by canonical form. "The project's master rows" are the rows whose workspace_id is the
// project: the reconciliation gives every name of the file such a row, so a shared school-year row of the
// same name must not make a second candidate.
//
// Failures are TimetableError with the Hungarian message (or the workbook reader's error); the caller rolls
// back. Threads: like the session.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/imports/existing_timetable_source.h"
#include "app/services/timetable/vocabulary/target_names.h"

namespace dorvas {

inline constexpr std::string_view EXISTING_TIMETABLE_KIND = "existing_timetable";
inline constexpr std::string_view NO_PROJECT_FOR_IMPORT_MESSAGE =
    "Az órarend importálásához válasszon órarendprojektet.";
inline constexpr std::string_view NO_READABLE_TIMETABLE_ROW_MESSAGE =
    "Az órarend export nem tartalmaz feldolgozható órarendi sorokat.";

namespace mapping_statuses {
inline constexpr std::string_view MATCH = "Egyezés";
inline constexpr std::string_view DECISION_NEEDED = "Döntés szükséges";
inline constexpr std::string_view NEW_ITEM = "Új cél-tanévi adat";
}  // namespace mapping_statuses
inline constexpr std::string_view SEVERAL_TARGETS_NAME = "Több azonos nevű céladat";

struct MappingCandidate {
  std::int64_t id = 0;
  std::string name;
  std::string external_id;  // "" when missing

  bool operator==(const MappingCandidate&) const = default;
};

// How one distinct source name meets the project's master data.
struct ExistingTimetableNameMapping {
  std::string key;        // canonical name
  std::string item_type;  // "teacher", "subject", "room", "class", "group"
  std::string type_label;
  std::string source_name;  // as first met in the file
  std::string target_name;
  std::string status;
  std::vector<MappingCandidate> candidates;  // the matching active rows, ascending id

  bool operator==(const ExistingTimetableNameMapping&) const = default;
};

// A group's class relationship as the review sees it. `resolved` is true when no question is asked: the rows
// name its classes, its relationship is settled already, or the commit would use no answer (`note` says
// why, as information). An unresolved group is asked; `proposed_classes` are the class options its name
// points to, which the commit takes when it gets no answer (empty: no class).
struct ExistingTimetableGroupDecision {
  std::string key;  // canonical group name
  std::string name;
  std::vector<std::string> source_classes;  // Hungarian order
  bool resolved = false;
  std::vector<std::string> proposed_classes;  // names of class options, Hungarian order
  std::string note;                           // why a resolved group needs no answer; "" when obvious
  std::int64_t placed_lessons = 0;            // archive: the file's placements of the group

  bool operator==(const ExistingTimetableGroupDecision&) const = default;
};

struct ReviewClassTarget {
  std::int64_t id = 0;
  std::string kreta_name;

  bool operator==(const ReviewClassTarget&) const = default;
};

// A class a group can be linked to: a class target of the project (value: its id in digits; for an
// archive, its id in the file) or a class that only the file's rows name (value "class:<canonical name>",
// which the commit finds among the targets the reconciliation made).
inline constexpr std::string_view FILE_CLASS_VALUE_PREFIX = "class:";
struct ReviewClassOption {
  std::string value;
  std::string name;

  bool operator==(const ReviewClassOption&) const = default;
};

// The asked groups whose names point to the same classes, answered together: one answer covers every
// member that gets no answer of its own. `key` is the proposed classes' canonical names joined by "|"
// ("-" for none); `answer_values` are the values that answer as the commit would without any (empty for
// an archive, which has no such default).
struct ExistingTimetableGroupQuestion {
  std::string key;
  std::vector<std::string> proposed_classes;  // names
  std::vector<std::string> answer_values;
  std::vector<std::string> group_keys;  // members, in the order of the group decisions

  bool operator==(const ExistingTimetableGroupQuestion&) const = default;
};

struct ExistingTimetableReviewCounts {
  std::int64_t deterministic = 0;  // mappings that need no choice
  std::int64_t decisions = 0;      // unresolved_count + row decisions
  std::int64_t unmappable = 0;
  std::int64_t skipped = 0;

  bool operator==(const ExistingTimetableReviewCounts&) const = default;
};

// The rows of the file and what becomes of them, one figure each, as the review, the commit's message and
// the import log tell them: `read` rows were read, `imported` of them the commit takes with the review's
// defaults (one per lesson of the chosen state), `skipped` the rest; the three parts of `skipped` say why.
// An archive reads and loads lessons and cards: `read` and `imported` are its lessons, `cards` its cards.
struct ExistingTimetableRowOutcome {
  std::int64_t read = 0;
  std::int64_t imported = 0;
  std::int64_t skipped = 0;
  std::int64_t unreadable = 0;   // rows that cannot become a lesson (skipped_rows)
  std::int64_t left_out = 0;     // rows of the one-off events, left out unless included
  std::int64_t other_state = 0;  // rows of another state of the file, or a lesson's repeated rows
  std::int64_t cards = 0;        // archive: the lesson cards it loads

  bool operator==(const ExistingTimetableRowOutcome&) const = default;
};

struct ExistingTimetableReview {
  std::optional<ImportBatch> batch;
  TimetableWorkspace workspace;
  std::string target_school_year;
  std::vector<std::pair<std::string, std::string>> target_validity;  // one entry: the default range
  std::int64_t row_count = 0;                                        // source rows
  std::vector<ExistingTimetableSkippedRow> skipped_rows;
  std::vector<ExistingTimetableRowDecision> row_decisions;
  std::vector<ExistingTimetableSnapshotOption> snapshot_options;  // latest first
  std::string recommended_snapshot_date;                          // "" without options
  std::vector<ExistingTimetableNameMapping> mappings;
  std::vector<ExistingTimetableGroupDecision> group_decisions;
  std::vector<ReviewClassTarget> class_targets;
  std::vector<ReviewClassOption> class_options;  // Hungarian order
  std::vector<ExistingTimetableGroupQuestion> group_questions;
  std::int64_t unresolved_count = 0;
  bool can_commit = false;
  bool archive_source = false;
  ExistingTimetableReviewCounts review_counts;
  ExistingTimetableRowOutcome outcome;
  // The answers without which the commit refuses: names with several equal master rows (the commit route
  // asks for each), for an archive the asked groups (their placed lessons fail the load's check). The
  // asked groups of a workbook have the commit's own answer as default and refuse nothing.
  std::int64_t required_answer_count = 0;

  bool operator==(const ExistingTimetableReview&) const = default;
};

// `existing_timetable_import_review`: the review of the workbook at `path` for the project given, else the
// current one. `source_batch_id` is a batch to show; with `create_batch` and none given a new batch of kind
// "existing_timetable" is added (row count = source + skipped rows, the headers as its columns, the sheet
// names, status "Ellenőrzendő", the skipped count), only flushed: the caller commits. Throws TimetableError
// NO_PROJECT_FOR_IMPORT_MESSAGE or NO_READABLE_TIMETABLE_ROW_MESSAGE, xlsx::WorkbookReadError for an
// unreadable file. The project's default range is shown as stored; only the commit insists that it reads.
ExistingTimetableReview existing_timetable_import_review(
    Session& session, const std::filesystem::path& path,
    std::optional<std::int64_t> workspace_id = std::nullopt,
    std::optional<std::int64_t> source_batch_id = std::nullopt, bool create_batch = false);

// The class marks and grades of a list of classes, read once for many groups' names.
struct ClassMarks {
  explicit ClassMarks(const std::vector<ScheduleTarget>& classes);
  std::vector<std::optional<ClassIdentity>> identities;
  std::vector<std::optional<std::string>> grades;
};

// The classes a group's name points to among `classes` (by KRÉTA name): the class marks it names that
// match a class's mark; when none match but it names grades, every class of those grades. Indices into
// `classes`, ascending. The commit takes these for a group its rows give no class and the user no answer.
std::vector<std::size_t> classes_named_by_group(std::string_view group_name,
                                                const std::vector<ScheduleTarget>& classes);
std::vector<std::size_t> classes_named_by_group(std::string_view group_name, const ClassMarks& classes);
// Of those, only the classes whose mark the name names (no class of a grade the name names alone).
std::vector<std::size_t> classes_marked_in_group_name(std::string_view group_name, const ClassMarks& classes);

// `_reconcile_existing_timetable_reference_data`: the project's master rows and schedule targets brought in
// line with `rows` before the commit makes cards. Every name of the rows gets a project row of its type
// (the last row's written form); rows this source made earlier are refreshed, rows of other sources (a
// KRÉTA master-data import, entered by hand) are never touched, also when inactive. With "replace" this
// source's rows of names no longer wanted are deactivated. Targets of one name and kind are tied to their
// master row, then the targets are synchronised from the master data. Flushes, never commits.
void _reconcile_existing_timetable_reference_data(Session& session,
                                                  const std::vector<ExistingTimetableRow>& rows,
                                                  const ImportBatch& batch, std::int64_t workspace_id,
                                                  std::string_view strategy);

}  // namespace dorvas
