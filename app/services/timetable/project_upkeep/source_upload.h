#pragma once
// A source arriving for the active timetable project: the upload of one source file (stored, recognised,
// then imported, or for an existing timetable made into a review batch), the review of a waiting existing
// timetable, and the commit of that review with the user's answers.
//
// The outcome reaches the user as the active project's last message (set_timetable_last_message), which
// these write (after the rollback of a failed step, so the message survives it); the caller maps the typed
// status to its answer. Threads: like the session.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/services/timetable/imports/existing_timetable_review.h"

namespace dorvas {

// The file of an upload as the web layer received it.
struct UploadedSourceFile {
  std::string name;                // the name the user's file had
  std::filesystem::path spool;     // where the received bytes are
  bool over_limit = false;         // larger than an upload may be, or cut short
  std::string over_limit_message;  // the text the user is told then
};

struct SourceUpload {
  std::string kind;                        // the import kind of the path
  std::string strategy;                    // "merge", anything else "replace"
  std::optional<UploadedSourceFile> file;  // none: no file with a name was sent
};

enum class SourceUploadStatus {
  not_offered,      // the active project's mode offers no such source (nothing written)
  no_file,          // no file, or one without a name
  too_large,        // the file was over the limit
  not_a_timetable,  // an existing timetable neither .xlsx nor an archive, or not recognised as one
  other_kind,       // recognised as another source kind; nothing imported
  failed,           // the import failed and was rolled back
  review_ready,     // an existing timetable waits for review in `review_batch_id`
  imported,         // the source is in; the project may still wait for others
  project_ready,    // a subject distribution made the project ready for editing
};

struct SourceUploadOutcome {
  SourceUploadStatus status = SourceUploadStatus::failed;
  std::optional<std::int64_t> review_batch_id;
  std::string strategy;  // the strategy applied: "merge" or "replace"
};

// Stores the file (kept endings: .xlsx and .dorvas-orarend for an existing timetable, else .xlsx, .xls,
// .csv), recognises it, and imports it into the active project: an existing timetable becomes a review
// batch (committed); another source is imported with the strategy, its metadata recorded, and the project
// started from its sources once none is missing (a subject distribution clears the re-import mark and
// refreshes the waiting state). The workspace guard (write) is asked after the checks of the file itself.
SourceUploadOutcome upload_project_source(Session& session, const SourceUpload& upload);

// The waiting existing-timetable batch `batch_id` of the active project and its review, or none (the
// session rolled back and the user told why) when there is no project, no such batch waiting for review,
// or the review cannot be built.
struct WaitingReview {
  TimetableWorkspace project;
  ImportBatch batch;
  ExistingTimetableReview review;
};
std::optional<WaitingReview> waiting_existing_timetable_review(Session& session, std::int64_t batch_id);

// An existing-timetable batch of the active project that was already imported (the browser's Back to its
// review, or its form sent again): what it brought in, as the import log holds it. None for any other
// batch. Reads only.
struct FinishedReview {
  TimetableWorkspace project;
  ImportBatch batch;
};
std::optional<FinishedReview> finished_existing_timetable_review(Session& session, std::int64_t batch_id);

// The user's answers to a review as sent.
struct ExistingImportForm {
  std::int64_t batch_id = 0;
  std::string strategy;                             // "merge", anything else "replace"
  std::vector<std::string> included_row_decisions;  // keys of the row decisions to import
  std::string snapshot_date;                        // empty: the review's recommendation
  // "<item type>:<key>" of a mapping -> the id sent for it; none: sent, but not a whole number
  std::map<std::string, std::optional<std::int64_t>> mapping_choices;
  // group decision key -> what was sent for it: class target ids (in the order sent), the canonical names
  // of classes only the file names, and "none"; nothing sent counts as no answer
  struct GroupChoice {
    bool none = false;
    std::vector<std::int64_t> class_ids;
    std::vector<std::string> class_keys;
  };
  std::map<std::string, GroupChoice> group_choices;
  // group question key -> the answer for every member of the question without an answer of its own
  std::map<std::string, GroupChoice> group_question_choices;
};

enum class ExistingImportStatus {
  review_unavailable,  // no waiting review of that batch (nothing written)
  already_imported,    // the batch was imported before: nothing written, nothing told
  snapshot_invalid,    // the chosen state is none of the review's
  mapping_missing,     // a mapping that needs a choice got none, or not a whole number
  mapping_invalid,     // a mapping's choice is none of its candidates
  failed,              // the import was refused or failed and was rolled back
  imported,
};

// Checks the answers against the review and imports the existing timetable (an archive file replaces the
// project and regenerates its conflicts; a workbook is imported with the answers), records its metadata,
// clears the project's re-import mark and refreshes its waiting state; commits.
ExistingImportStatus commit_existing_timetable_import(Session& session, const ExistingImportForm& form);

// Re-resolves the active project's hidden imported lessons (repair_hidden_imported_placements) and tells
// how many were found and repaired; false (rolled back, the failure told) when that failed.
bool repair_hidden_imports(Session& session);

enum class SourceRemovalStatus {
  no_project,  // no active project (nothing written)
  refused,     // the deletion refused (`message` says why); rolled back
  failed,      // the deletion failed (`message` is the fixed text); rolled back
  deleted,     // the source is gone and the user told so
};
struct SourceRemoval {
  SourceRemovalStatus status = SourceRemovalStatus::failed;
  std::string message;  // what the user is shown
};

// Deletes the source `source_key` of the active project (delete_project_source).
SourceRemoval remove_project_source(Session& session, std::string_view source_key);

}  // namespace dorvas
