#pragma once
// The review of an existing KRÉTA timetable before it is taken over: what the import would do and what the
// user must decide (equally named master rows, groups whose classes are unknown, one-off event rows, which
// state of the file's history to take). The review changes nothing in the project; at most it records the
// upload as an import batch waiting in "Ellenőrzendő". The commit (existing_timetable_import.h) applies the
// answers; it also brings the project's reference data in line through the reconciliation below.
//
// Names are compared by canonical form. "The project's master rows" are the rows whose workspace_id is the
// project: the reconciliation gives every name of the file such a row, so a shared school-year row of the
// same name must not make a second candidate.
//
// Failures are TimetableError with the Hungarian message (or the workbook reader's error); the caller rolls
// back. Threads: like the session.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/services/timetable/imports/existing_timetable_source.h"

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

struct ExistingTimetableGroupDecision {
  std::string key;  // canonical group name
  std::string name;
  std::vector<std::string> source_classes;  // Hungarian order
  bool resolved = false;

  bool operator==(const ExistingTimetableGroupDecision&) const = default;
};

struct ReviewClassTarget {
  std::int64_t id = 0;
  std::string kreta_name;

  bool operator==(const ReviewClassTarget&) const = default;
};

struct ExistingTimetableReviewCounts {
  std::int64_t deterministic = 0;  // mappings that need no choice
  std::int64_t decisions = 0;      // unresolved_count + row decisions
  std::int64_t unmappable = 0;
  std::int64_t skipped = 0;

  bool operator==(const ExistingTimetableReviewCounts&) const = default;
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
  std::int64_t unresolved_count = 0;
  bool can_commit = false;
  bool archive_source = false;
  ExistingTimetableReviewCounts review_counts;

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
