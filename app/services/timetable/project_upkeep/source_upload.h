#pragma once
// A source arriving for the active timetable project: the upload of one source file (stored, recognised,
// then imported, or for an existing timetable made into a review batch), the review of a waiting existing
// timetable, and the commit of that review with the user's answers.
//
// Each answers a typed outcome, and where the user is told of it, stores as the active project's last
// message what the caller's wording (SourceUploadWording, the web layer's) says of that outcome: in the
// import's own transaction on success, after the rollback of a failed step so the message survives it.
// The caller maps the status to its answer. Threads: like the session.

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
#include "app/services/timetable/vocabulary/message_tone.h"

namespace dorvas {

class SourceUploadWording;  // below: how the outcomes are told

// The file of an upload as the web layer received it.
struct UploadedSourceFile {
  std::string name;             // the name the user's file had
  std::filesystem::path spool;  // where the received bytes are
  bool over_limit = false;      // larger than an upload may be, or cut short
};

struct SourceUpload {
  std::string kind;                        // the import kind of the path
  std::string strategy;                    // "merge", anything else "replace"
  std::optional<UploadedSourceFile> file;  // none: no file with a name was sent
};

enum class SourceUploadStatus {
  not_offered,            // the active project's mode offers no such source (nothing written)
  no_file,                // no file, or one without a name
  too_large,              // the file was over the limit
  not_a_timetable,        // an existing timetable neither .xlsx nor an archive
  unsupported_timetable,  // an existing timetable's file not recognised as one (not kept)
  other_kind,             // recognised as another source kind; nothing imported
  failed,                 // the import failed and was rolled back
  review_ready,           // an existing timetable waits for review in `review_batch_id`
  imported,               // the source is in; the project may still wait for others
  project_ready,          // a subject distribution made the project ready for editing
};

// Why an import failed, sorted for the user: the reader's limit that refused the file and the refusal's
// own text, each in its own Hungarian words; neither when the failure says nothing a user can act on (its
// technical text goes to the log only).
struct ImportFailure {
  std::optional<std::string> limit;
  std::optional<std::string> refusal;
};

struct SourceUploadOutcome {
  SourceUploadStatus status = SourceUploadStatus::failed;
  std::optional<std::int64_t> review_batch_id;
  std::string strategy;             // the strategy applied: "merge" or "replace"
  bool existing_timetable = false;  // the upload was of an existing timetable
  std::string file_name;            // imported, project_ready: the name the user's file had
  std::int64_t imported_rows = 0;   // imported, project_ready
  std::string recognised_label;     // other_kind: the name of the kind the file was recognised as
  std::string source_label;         // failed: the source card it was uploaded on
  ImportFailure failure;            // failed: any refusal with a non-blank text counts
};

// Stores the file (kept endings: .xlsx and .dorvas-orarend for an existing timetable, else .xlsx, .xls,
// .csv), recognises it, and imports it into the active project: an existing timetable becomes a review
// batch (committed); another source is imported with the strategy, its metadata recorded, and the project
// started from its sources once none is missing (a subject distribution clears the re-import mark and
// refreshes the waiting state). The workspace guard (write) is asked after the checks of the file itself.
// Told: every status but review_ready (imported as `imported`, before project_ready is known).
SourceUploadOutcome upload_project_source(Session& session, const SourceUpload& upload,
                                          const SourceUploadWording& wording);

// The waiting existing-timetable batch `batch_id` of the active project and its review, or none (the
// session rolled back and review_unavailable told) when there is no project, no such batch waiting for
// review, or the review cannot be built.
struct WaitingReview {
  TimetableWorkspace project;
  ImportBatch batch;
  ExistingTimetableReview review;
};
std::optional<WaitingReview> waiting_existing_timetable_review(Session& session, std::int64_t batch_id,
                                                               const SourceUploadWording& wording);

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

struct ExistingImportOutcome {
  ExistingImportStatus status = ExistingImportStatus::failed;
  std::string unmapped_name;        // mapping_missing: the file's name that needs a choice
  bool archive = false;             // imported: the file was an archive file
  ImportBatch batch;                // imported: the finished batch with its counts
  std::int64_t placed_lessons = 0;  // imported from an archive: the project's placed lessons
  ImportFailure failure;            // failed: only a timetable refusal counts as a refusal
};

// Re-resolving hidden imported lessons: failed (rolled back), or how many were found and repaired.
struct HiddenImportRepair {
  bool failed = false;
  std::int64_t detected = 0;
  std::int64_t repaired = 0;
};

enum class SourceRemovalStatus {
  no_project,  // no active project (nothing written)
  refused,     // the deletion refused (`refusal` says why); rolled back
  failed,      // the deletion failed; rolled back
  deleted,     // the source is gone
};
struct SourceRemoval {
  SourceRemovalStatus status = SourceRemovalStatus::failed;
  std::string refusal;  // the refusal's own text
};

// How the outcomes of this file are put into words for the user: the web layer's, so that this room keeps
// no page text. Each function below that tells its outcome stores what these say.
class SourceUploadWording {
 public:
  virtual ~SourceUploadWording() = default;
  virtual TimetableNotice upload(const SourceUploadOutcome& outcome) const = 0;
  // The waiting review asked for is not there (review_unavailable).
  virtual TimetableNotice review_unavailable() const = 0;
  virtual TimetableNotice existing_import(const ExistingImportOutcome& outcome) const = 0;
  virtual TimetableNotice repair(const HiddenImportRepair& repair) const = 0;
  virtual TimetableNotice removal(const SourceRemoval& removal) const = 0;
};

// Checks the answers against the review and imports the existing timetable (an archive file replaces the
// project and regenerates its conflicts; a workbook is imported with the answers), records its metadata,
// clears the project's re-import mark and refreshes its waiting state; commits. Told: every status but
// already_imported (review_unavailable through waiting_existing_timetable_review).
ExistingImportOutcome commit_existing_timetable_import(Session& session, const ExistingImportForm& form,
                                                       const SourceUploadWording& wording);

// Re-resolves the active project's hidden imported lessons (repair_hidden_imported_placements); told.
HiddenImportRepair repair_hidden_imports(Session& session, const SourceUploadWording& wording);

// Deletes the source `source_key` of the active project (delete_project_source). Told: no_project and
// deleted; a refusal or a failure is the caller's to show.
SourceRemoval remove_project_source(Session& session, std::string_view source_key,
                                    const SourceUploadWording& wording);

}  // namespace dorvas
