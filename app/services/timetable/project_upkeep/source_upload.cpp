/*
 * Takes uploaded source files into the active timetable project, and carries out the import of an
 * existing timetable in two steps. An upload is stored, its kind is recognised, and it is then
 * imported at once or, for an existing timetable, kept as a batch waiting for review. The later
 * commit rebuilds that review from the stored file and checks the form's answers against it before
 * importing. Outcomes are filled in before the wording object turns them into the stored last
 * message, so status and details must be set first. On failure the session is rolled back before
 * the message is stored, or the message would be lost too.
 */
#include "app/services/timetable/project_upkeep/source_upload.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <set>
#include <string_view>
#include <utility>

#include "app/core/logging.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/db/tables.h"
#include "app/db/typed_rows.h"
#include "app/importers/timetable_import_recognition.h"
#include "app/importers/upload_storage.h"
#include "app/importers/workbook_limits.h"
#include "app/services/import_registry/source_import.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/imports/existing_timetable_import.h"
#include "app/services/timetable/imports/timetable_archive.h"
#include "app/services/timetable/imports/timetable_import.h"
#include "app/services/timetable/project_upkeep/project_deletion.h"
#include "app/services/timetable/project_upkeep/project_start.h"
#include "app/services/timetable/projects/import_batches.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/project_sources.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

std::shared_ptr<spdlog::logger> upload_logger() { return module_logger("timetable"); }

// The failure being handled, sorted: the reader's limit (asked of the importers, which own its words) and
// the refusal's text the caller's catch clause found. Called inside that catch clause.
ImportFailure sorted_failure(std::optional<std::string> refusal) {
  return {workbook_limit_message(std::current_exception()), std::move(refusal)};
}

// The source card's own name on the preparation page, so a failure says which upload it was.
std::string source_card_label(const std::optional<TimetableWorkspace>& project, std::string_view kind) {
  for (const ProjectSource& source : project_source_config(project ? &*project : nullptr).sources) {
    // A kind outside the project's sources falls through to the bare key, so a failure still names
    // something.
    if (source.key == kind) return std::string(source.label);
  }
  return std::string(kind);
}

// The technical text of a failure that is no std::exception, for the log.
constexpr std::string_view kUnknownFailure = "ismeretlen hiba";

// Only the name is lowered, so `ending` must be given in lower case. "Terv.XLSX" has 9 characters;
// its last 5, lowered, equal ".xlsx". A name shorter than the ending gives false before substr
// could go out of range.
bool has_ending(std::string_view name, std::string_view ending) {
  return name.size() >= ending.size() && ascii_lower(name.substr(name.size() - ending.size())) == ending;
}

// A kind must pass two tests: it is a timetable import type at all, and the project's mode lists
// it among its sources. Without a project, the configuration returned for a null project decides.
bool offered_by(const std::optional<TimetableWorkspace>& project, std::string_view kind) {
  if (std::find(TIMETABLE_PROJECT_IMPORT_TYPES.begin(), TIMETABLE_PROJECT_IMPORT_TYPES.end(), kind) ==
      TIMETABLE_PROJECT_IMPORT_TYPES.end())
    return false;
  const ProjectSourceConfig& config = project_source_config(project ? &*project : nullptr);
  return std::any_of(config.sources.begin(), config.sources.end(),
                     [&](const ProjectSource& source) { return source.key == kind; });
}

void remove_quietly(const std::filesystem::path& path) {
  // With an error code, remove reports a failure instead of throwing, so a file that cannot be
  // deleted does not change the answer to the user.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// A re-import of the whole timetable answers the mark that asked for one.
void clear_reimport_mark(Session& session, TimetableWorkspace& project) {
  session.update_row(table_of<TimetableWorkspace>(), project.id, {{"legacy_reimport_required", false}});
  // The caller's copy is changed along with the row, because the same object is passed on to
  // refresh_workspace_source_state.
  project.legacy_reimport_required = false;
}

}  // namespace

SourceUploadOutcome upload_project_source(Session& session, const SourceUpload& upload,
                                          const SourceUploadWording& wording) {
  SourceUploadOutcome outcome;
  // Anything but "merge" counts as "replace", an empty or unknown strategy included.
  outcome.strategy = upload.strategy == "merge" ? "merge" : "replace";
  const std::string& kind = upload.kind;
  const bool existing = kind == timetable_import_kinds::EXISTING_TIMETABLE;
  outcome.existing_timetable = existing;
  std::optional<TimetableWorkspace> project = get_active_workspace(session);
  // `answer` only sets the status, while `tell` also stores the message for the user. Both return
  // a copy, so `outcome` itself can still be changed afterwards.
  const auto answer = [&](SourceUploadStatus status) {
    outcome.status = status;
    return outcome;
  };
  const auto tell = [&](SourceUploadStatus status) {
    outcome.status = status;
    set_timetable_last_message(session, wording.upload(outcome));
    return outcome;
  };
  // These checks need nothing but the form and the project, and run before the file is stored, so
  // a refusal here leaves no stored file behind. A name of blanks alone counts as no file.
  if (!offered_by(project, kind)) return tell(SourceUploadStatus::not_offered);
  if (!upload.file || trim_space(upload.file->name).empty()) return tell(SourceUploadStatus::no_file);
  const UploadedSourceFile& file = *upload.file;
  if (file.over_limit) return tell(SourceUploadStatus::too_large);
  if (existing && !has_ending(file.name, ".xlsx") && !has_ending(file.name, FILE_EXTENSION))
    return tell(SourceUploadStatus::not_a_timetable);
  // Stands outside the try block, so a denied access reaches the caller as an exception and is not
  // turned into a failed import.
  require_workspace_access(session, AccessIntent::write);

  // A failed import is rolled back and told with the card it was uploaded on; a master-data import keeps
  // its failed batch, which too carries the upload's own name.
  std::filesystem::path stored;
  // Takes a failure that is already sorted, as the sorting needs the exception still being
  // handled. The rollback comes first, so that the renaming and the message are written in a new
  // transaction.
  const auto fail = [&](ImportFailure failure, std::string_view what) {
    session.rollback();
    upload_logger()->error("Timetable project import failed for source type {}: {}", kind, what);
    // `stored` stays empty when saving the file itself failed, and then there is no batch to
    // rename. An error in the renaming is only logged, so the user is still told the import's own
    // failure.
    if (!stored.empty()) {
      try {
        name_batches_after_upload(session, stored, file.name);
        session.commit();
      } catch (const std::exception& e) {
        session.rollback();
        upload_logger()->error("The failed run of {} keeps its stored name: {}", kind, e.what());
      }
    }
    outcome.source_label = source_card_label(project, kind);
    outcome.failure = std::move(failure);
    return tell(SourceUploadStatus::failed);
  };

  // Runs are listed and told under the name the user's file had, not the stamped stored one.
  try {
    // The accepted endings depend on the kind: an existing timetable may be a workbook or the
    // program's own archive, while the other sources may also come as .xls or .csv.
    static constexpr std::string_view kTimetableEndings[] = {".xlsx", ".dorvas-orarend"};
    static constexpr std::string_view kSourceEndings[] = {".xlsx", ".xls", ".csv"};
    std::ifstream stream(file.spool, std::ios::binary);
    stored = existing ? save_upload_file(stream, file.name, kTimetableEndings)
                      : save_upload_file(stream, file.name, kSourceEndings);
    // An archive of the program counts as recognised without being examined as a workbook. Other
    // files are judged by their content and original name, as the stored name is a stamped one.
    const std::optional<std::string_view> recognised = existing && is_dorvas_timetable_file(stored)
                                                           ? std::optional<std::string_view>(kind)
                                                           : recognize_timetable_import(stored, file.name);
    // An existing timetable must be positively recognised, so an unrecognised file is refused here
    // and its stored copy removed.
    if (existing && recognised != std::optional<std::string_view>(kind)) {
      remove_quietly(stored);
      return tell(SourceUploadStatus::unsupported_timetable);
    }
    // For the other kinds only a file recognised as something else is refused. An unrecognised one
    // goes on to the importer, which decides for itself.
    if (!existing && recognised && *recognised != kind) {
      outcome.recognised_label = std::string(timetable_import_label(*recognised).value_or(*recognised));
      return tell(SourceUploadStatus::other_kind);
    }

    if (existing) {
      const ExistingTimetableReview review = existing_timetable_import_review(
          session, stored, project ? std::optional<std::int64_t>(project->id) : std::nullopt, std::nullopt,
          true);
      name_batches_after_upload(session, stored, file.name);
      // Commits the waiting batch together with its name, since the review is answered by a later
      // call that finds it by this id. No message is stored for this status.
      session.commit();
      outcome.review_batch_id = review.batch->id;
      return answer(SourceUploadStatus::review_ready);
    }
    // Thrown inside the try block on purpose of control flow: the handlers below turn it into a
    // failed outcome with the card's label.
    if (!project) throw TimetableError(std::string(NO_PROJECT_FOR_IMPORT_MESSAGE));
    // Commit::no keeps the import, the renaming and the metadata in one transaction, so an error
    // in a later step can still undo the rows.
    TimetableImportResult result =
        import_timetable_file(session, stored, kind, project->id, std::nullopt, outcome.strategy, Commit::no);
    name_batches_after_upload(session, stored, file.name);
    // The renaming works on the stored rows; this copy was returned earlier and needs the name as
    // well, as the metadata and the outcome read it.
    result.batch.filename = file.name;
    record_import_source_metadata(session, result.batch, std::nullopt, Commit::no);
    // A "ttf" upload has just been imported as the building source, so only the state is
    // refreshed. After a master-data upload the project is built again from its stored sources if
    // none is missing; otherwise it goes on waiting with a refreshed state.
    if (kind == timetable_import_kinds::TTF) {
      clear_reimport_mark(session, *project);
      refresh_workspace_source_state(session, *project, Commit::no);
    } else if (missing_required_sources(session, project->creation_mode, project->id).empty()) {
      initialize_workspace_from_sources(session, *project);
    } else {
      refresh_workspace_source_state(session, *project, Commit::no);
    }
    outcome.file_name = result.batch.filename;
    outcome.imported_rows = result.batch.imported_count;
    // The returned copy is dropped because the status may still become project_ready below. That
    // change stores no new message, so the text stays the one for `imported`.
    tell(SourceUploadStatus::imported);
  } catch (const DorvasError& refusal) {
    // A refusal's own text is passed on for the user, with a blank one treated as absent. The text
    // of the exceptions caught below goes to the log only.
    const bool said = !trim_space(refusal.message()).empty();
    return fail(sorted_failure(said ? std::optional(refusal.message()) : std::nullopt), refusal.what());
  } catch (const std::exception& error) {
    return fail(sorted_failure(std::nullopt), error.what());
  } catch (...) {
    return fail(sorted_failure(std::nullopt), kUnknownFailure);
  }
  if (kind == timetable_import_kinds::TTF) {
    // The project is read again because the refresh may have changed its status. `project` is set
    // here, as a missing one threw above.
    const std::optional<TimetableWorkspace> now = find_workspace(session, project->id);
    if (now && now->status == workspace_statuses::READY) return answer(SourceUploadStatus::project_ready);
  }
  return answer(SourceUploadStatus::imported);
}

// Rebuilds the review of a batch from its stored file. The id comes from outside, so the batch
// must belong to the active project, be of this kind and still be waiting. A missing project, an
// unfit batch and an exception all end in the same rollback and message.
std::optional<WaitingReview> waiting_existing_timetable_review(Session& session, std::int64_t batch_id,
                                                               const SourceUploadWording& wording) {
  try {
    std::optional<TimetableWorkspace> project = get_active_workspace(session);
    if (project) {
      Query query(table_of<ImportBatch>());
      query.where_eq("id", batch_id).limit(1);
      std::vector<ImportBatch> found = rows_as<ImportBatch>(session, query);
      if (!found.empty() && found.front().workspace_id == project->id &&
          found.front().export_type == EXISTING_TIMETABLE_KIND &&
          found.front().status == timetable_batch_statuses::TO_REVIEW) {
        ExistingTimetableReview review =
            existing_timetable_import_review(session, found.front().stored_path, project->id, batch_id);
        // The moves come last, since building the review still needs the project's id and the
        // batch's path.
        return WaitingReview{std::move(*project), std::move(found.front()), std::move(review)};
      }
    }
  } catch (const std::exception& e) {
    upload_logger()->warn("timetable review could not be built: {}", e.what());
  }
  session.rollback();
  set_timetable_last_message(session, wording.review_unavailable());
  return std::nullopt;
}

// The counterpart for a batch already imported, with the same checks on project and kind. It
// stores no message when nothing fits, so it can be used as a plain test, as
// commit_existing_timetable_import does.
std::optional<FinishedReview> finished_existing_timetable_review(Session& session, std::int64_t batch_id) {
  std::optional<TimetableWorkspace> project = get_active_workspace(session);
  if (!project) return std::nullopt;
  Query query(table_of<ImportBatch>());
  query.where_eq("id", batch_id).limit(1);
  std::vector<ImportBatch> found = rows_as<ImportBatch>(session, query);
  if (found.empty() || found.front().workspace_id != project->id ||
      found.front().export_type != EXISTING_TIMETABLE_KIND ||
      found.front().status != timetable_batch_statuses::IMPORTED)
    return std::nullopt;
  return FinishedReview{std::move(*project), std::move(found.front())};
}

namespace {

// The group answers the review asks for: its classes (the review's class options) or "none". A group
// without an answer of its own takes its question's, and one left unanswered is left to the import.
std::map<std::string, GroupClassResolution> group_resolutions(const ExistingImportForm& form,
                                                              const ExistingTimetableReview& review) {
  using GroupChoice = ExistingImportForm::GroupChoice;
  // A choice that was sent but left empty counts as no answer, so the group can still take its
  // question's.
  const auto sent_something = [](const GroupChoice& choice) {
    return choice.none || !choice.class_ids.empty() || !choice.class_keys.empty();
  };
  std::map<std::string, const GroupChoice*> question_answer;  // group key -> its question's answer
  for (const ExistingTimetableGroupQuestion& question : review.group_questions) {
    const auto sent = form.group_question_choices.find(question.key);
    if (sent == form.group_question_choices.end() || !sent_something(sent->second)) continue;
    // Each group of an answered question points to that answer inside `form`, which must outlive
    // the map. emplace keeps the first entry if a group key turns up under two questions.
    for (const std::string& key : question.group_keys) question_answer.emplace(key, &sent->second);
  }
  const auto offered = [&](const std::string& value) {
    return std::any_of(review.class_options.begin(), review.class_options.end(),
                       [&](const ReviewClassOption& option) { return option.value == value; });
  };
  std::map<std::string, GroupClassResolution> answers;
  for (const ExistingTimetableGroupDecision& decision : review.group_decisions) {
    // Groups the review has settled by itself are skipped, and choices sent for them are ignored.
    if (decision.resolved) continue;
    const GroupChoice* choice = nullptr;
    if (const auto own = form.group_choices.find(decision.key);
        own != form.group_choices.end() && sent_something(own->second)) {
      // The group's own answer wins as a whole: if none of its classes turns out to be valid, the
      // question's answer is not tried instead.
      choice = &own->second;
    } else if (const auto shared = question_answer.find(decision.key); shared != question_answer.end()) {
      choice = shared->second;
    }
    if (choice == nullptr) continue;
    GroupClassResolution answer;
    answer.no_class = choice->none;
    // Only classes the review offered are taken over. With 7 among the targets and 9 not, the ids
    // 7 and 9 give 7 alone, while 9 by itself leaves the group without an entry.
    bool answered = answer.no_class;
    for (const std::int64_t id : choice->class_ids) {
      if (std::any_of(review.class_targets.begin(), review.class_targets.end(),
                      [&](const ReviewClassTarget& target) { return target.id == id; })) {
        answer.class_target_ids.push_back(id);
        answered = true;
      }
    }
    for (const std::string& key : choice->class_keys) {
      if (offered(std::string(FILE_CLASS_VALUE_PREFIX) + key)) {
        answer.class_keys.push_back(key);
        answered = true;
      }
    }
    // "None" outweighs any classes sent along with it.
    if (answer.no_class) {
      answer.class_target_ids.clear();
      answer.class_keys.clear();
    }
    if (answered) answers.emplace(decision.key, std::move(answer));
  }
  return answers;
}

}  // namespace

ExistingImportOutcome commit_existing_timetable_import(Session& session, const ExistingImportForm& form,
                                                       const SourceUploadWording& wording) {
  ExistingImportOutcome outcome;
  const auto answer = [&](ExistingImportStatus status) {
    outcome.status = status;
    return outcome;
  };
  // Tested first, so that a form sent twice is told its batch is already imported; the waiting
  // review would no longer be found and would store a misleading message.
  if (finished_existing_timetable_review(session, form.batch_id))
    return answer(ExistingImportStatus::already_imported);
  std::optional<WaitingReview> waiting = waiting_existing_timetable_review(session, form.batch_id, wording);
  // waiting_existing_timetable_review has already rolled back and stored its message, so only the
  // status is set.
  if (!waiting) return answer(ExistingImportStatus::review_unavailable);
  const ExistingTimetableReview& review = waiting->review;
  const std::string strategy = form.strategy == "merge" ? "merge" : "replace";
  const auto refuse = [&](ExistingImportStatus status) {
    session.rollback();
    outcome.status = status;
    set_timetable_last_message(session, wording.existing_import(outcome));
    return outcome;
  };

  // Rows are left out unless the form includes their decision. If a decision covers rows 12 and 13
  // and its key was not sent, both numbers are excluded.
  std::set<std::int64_t> excluded;
  for (const ExistingTimetableRowDecision& decision : review.row_decisions) {
    if (std::find(form.included_row_decisions.begin(), form.included_row_decisions.end(), decision.key) ==
        form.included_row_decisions.end())
      excluded.insert(decision.row_numbers.begin(), decision.row_numbers.end());
  }
  // Sent empty counts as not sent: the review's recommendation.
  std::string snapshot(trim_space(form.snapshot_date));
  if (snapshot.empty()) snapshot = review.recommended_snapshot_date;
  // With options in the review, the date must be one of them, and the recommended date is held to
  // this too. Without options any date passes.
  if (!review.snapshot_options.empty() &&
      std::none_of(review.snapshot_options.begin(), review.snapshot_options.end(),
                   [&](const ExistingTimetableSnapshotOption& option) { return option.date == snapshot; }))
    return refuse(ExistingImportStatus::snapshot_invalid);
  ExistingTimetableAnswers answers;
  for (const ExistingTimetableNameMapping& mapping : review.mappings) {
    // Only names that need a decision are asked for. The form and the importer share the key
    // "type:key", so type "room" with key "12" gives "room:12".
    if (mapping.status != mapping_statuses::DECISION_NEEDED) continue;
    const std::string name = mapping.item_type + ":" + mapping.key;
    const auto sent = form.mapping_choices.find(name);
    const std::optional<std::int64_t> id = sent == form.mapping_choices.end() ? std::nullopt : sent->second;
    // A name absent from the form and one sent without an id are treated alike. The import stops
    // at the first such name, which the message can then quote.
    if (!id) {
      outcome.unmapped_name = mapping.source_name;
      return refuse(ExistingImportStatus::mapping_missing);
    }
    // The id must be one of the candidates the review proposed for this very name, so a form
    // cannot map it to an unrelated row.
    if (std::none_of(mapping.candidates.begin(), mapping.candidates.end(),
                     [&](const MappingCandidate& candidate) { return candidate.id == *id; }))
      return refuse(ExistingImportStatus::mapping_invalid);
    answers.entity_mapping_resolutions[name] = *id;
  }
  answers.excluded_source_rows = std::move(excluded);
  // With no date sent and none recommended, the answer stays unset and the choice is left to the
  // import.
  if (!snapshot.empty()) answers.snapshot_date = Value(snapshot);
  answers.group_class_resolutions = group_resolutions(form, review);

  TimetableWorkspace& project = waiting->project;
  const ImportBatch& batch = waiting->batch;
  const auto fail = [&](std::optional<std::string> refusal, std::string_view what) {
    // Sorted before the rollback, while the failure is still the one being handled.
    outcome.failure = sorted_failure(std::move(refusal));
    session.rollback();
    upload_logger()->error("Current-year timetable import commit failed: {}", what);
    outcome.status = ExistingImportStatus::failed;
    set_timetable_last_message(session, wording.existing_import(outcome));
    return outcome;
  };
  try {
    // The stored file decides the path, not the form.
    outcome.archive = is_dorvas_timetable_file(batch.stored_path);
    if (outcome.archive) {
      // An archive takes only the group answers; strategy, name mappings, excluded rows and date
      // go to the workbook import alone. Its conflicts are regenerated here as a separate step,
      // before the commit.
      outcome.batch = import_dorvas_timetable(session, batch.stored_path, project.id, Commit::no,
                                              answers.group_class_resolutions, batch.id);
      regenerate_timetable_conflicts(session, project.id, Commit::no);
      Query placements(table_of<TimetablePlacement>());
      // Counts every placement of the project after the import, including any that were there
      // before it.
      outcome.placed_lessons = session.count(placements.where_eq("workspace_id", project.id));
    } else {
      outcome.batch = import_existing_timetable(session, batch.stored_path, project.id, batch.id, strategy,
                                                Commit::no, answers);
    }
    record_import_source_metadata(session, outcome.batch, EXISTING_TIMETABLE_KIND, Commit::no);
    clear_reimport_mark(session, project);
    refresh_workspace_source_state(session, project, Commit::no);
    // The status is set before the wording reads the outcome. The message is written before the
    // commit, so the import, the cleared mark, the source state and the text are saved together or
    // not at all.
    outcome.status = ExistingImportStatus::imported;
    write_timetable_last_message(session, wording.existing_import(outcome));
    session.commit();
  } catch (const TimetableError& refusal) {
    return fail(refusal.message(), refusal.what());
  } catch (const std::exception& error) {
    return fail(std::nullopt, error.what());
  } catch (...) {
    return fail(std::nullopt, kUnknownFailure);
  }
  return outcome;
}

// The message is stored inside the try block as well, so an error while storing it also counts as
// a failed repair.
HiddenImportRepair repair_hidden_imports(Session& session, const SourceUploadWording& wording) {
  HiddenImportRepair outcome;
  try {
    const ImportedPlacementRepair repair = repair_hidden_imported_placements(session);
    outcome.detected = repair.detected;
    outcome.repaired = repair.repaired;
    set_timetable_last_message(session, wording.repair(outcome));
  } catch (const std::exception& e) {
    session.rollback();
    upload_logger()->error("repair of hidden imported lessons failed: {}", e.what());
    // Assigning a new value resets the counts, which may have been filled before the exception.
    outcome = {.failed = true};
    set_timetable_last_message(session, wording.repair(outcome));
  }
  return outcome;
}

// Removes one source of the active project through delete_project_source, which commits by itself.
// A message is stored for a missing project and for a deletion; a refusal or failure is given back
// in the result without one, the refusal with its text.
SourceRemoval remove_project_source(Session& session, std::string_view source_key,
                                    const SourceUploadWording& wording) {
  const std::optional<TimetableWorkspace> project = get_active_workspace(session);
  if (!project) {
    const SourceRemoval removal{SourceRemovalStatus::no_project, {}};
    set_timetable_last_message(session, wording.removal(removal));
    return removal;
  }
  try {
    // The returned flag is not used, so a key without any batch is reported as deleted too.
    delete_project_source(session, project->id, source_key);
  } catch (const TimetableError& refusal) {
    session.rollback();
    return {SourceRemovalStatus::refused, refusal.what()};
  } catch (const std::exception& e) {
    session.rollback();
    upload_logger()->error("deleting the timetable source failed: {}", e.what());
    return {SourceRemovalStatus::failed, {}};
  }
  const SourceRemoval removal{SourceRemovalStatus::deleted, {}};
  set_timetable_last_message(session, wording.removal(removal));
  return removal;
}

}  // namespace dorvas
