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
#include "app/services/imports/source_import.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/imports/existing_timetable_import.h"
#include "app/services/timetable/imports/timetable_archive.h"
#include "app/services/timetable/imports/timetable_import.h"
#include "app/services/timetable/project_upkeep/project_start.h"
#include "app/services/timetable/project_upkeep/workspace_deletion.h"
#include "app/services/timetable/projects/import_batches.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/project_sources.h"
#include "app/services/timetable/projects/workspaces.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

constexpr std::string_view kNoFile = "Nem érkezett feltölthető fájl. Válassza ki újra az adatforrást.";
constexpr std::string_view kTimetableFileRequired =
    "DORVAS órarendfájlt vagy KRÉTA „Órarend érvényességi idővel” Excel-exportot válassz.";
constexpr std::string_view kTimetableFileUnsupported =
    "A fájl nem támogatott DORVAS órarendfájl és nem KRÉTA „Órarend érvényességi idővel” export.";
constexpr std::string_view kTimetableImportFailed =
    "Az órarend export feldolgozása nem sikerült. A korábbi adatok változatlanok maradtak.";
constexpr std::string_view kSourceImportFailed =
    "Az új adatforrás feldolgozása nem sikerült. A korábbi import változatlan maradt.";
constexpr std::string_view kChooseSnapshot = "Válassz egy érvényes órarendi állapotot.";
constexpr std::string_view kInvalidMapping = "Érvénytelen cél-tanévi megfeleltetés.";
constexpr std::string_view kSourceDeleted = "Az adatforrás törlése sikerült.";
constexpr std::string_view kNotOffered = "Ez az adatforrás ennél az órarendnél nem tölthető fel.";
constexpr std::string_view kReviewUnavailable =
    "Ez az órarend-ellenőrzés már nem érhető el: a fájl másik órarendhez tartozik, már be lett importálva, "
    "vagy nem olvasható. Töltse fel újra az órarendfájlt.";
constexpr std::string_view kNoProjectToDeleteFrom = "Nincs aktív órarend, így nincs törölhető adatforrás.";
constexpr std::string_view kRepairFailed =
    "A rejtett importált órák javítása nem sikerült. A korábbi adatok változatlanok maradtak.";
constexpr std::string_view kUnreadableCause = "a fájl nem olvasható be a várt formában.";
constexpr std::string_view kSourceDeleteFailed =
    "Az adatforrás törlése nem sikerült. A korábbi adatok változatlanok maradtak.";

std::shared_ptr<spdlog::logger> upload_logger() { return module_logger("timetable"); }

void tell(Session& session, std::string_view text, MessageTone tone) {
  set_timetable_last_message(session, text, tone);
}

// Why a failed import failed, in words the user can act on: the refusal's own Hungarian text, the
// reader's limit, or a plain word for anything else (whose technical text goes to the log only).
std::string failure_cause(const std::exception_ptr& failure) {
  if (std::optional<std::string> reason = workbook_limit_message(failure)) return *reason;
  try {
    std::rethrow_exception(failure);
  } catch (const DorvasError& refusal) {
    if (!trim_space(refusal.message()).empty()) return refusal.message();
  } catch (...) {
  }
  return std::string(kUnreadableCause);
}

// The source card's own name on the preparation page, so a failure says which upload it was.
std::string source_card_label(const std::optional<TimetableWorkspace>& project, std::string_view kind) {
  for (const ProjectSource& source : project_source_config(project ? &*project : nullptr).sources) {
    if (source.key == kind) return std::string(source.label);
  }
  return std::string(kind);
}

std::string failure_what(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "ismeretlen hiba";
  }
}

bool has_ending(std::string_view name, std::string_view ending) {
  return name.size() >= ending.size() && ascii_lower(name.substr(name.size() - ending.size())) == ending;
}

bool offered_by(const std::optional<TimetableWorkspace>& project, std::string_view kind) {
  if (std::find(TIMETABLE_PROJECT_IMPORT_TYPES.begin(), TIMETABLE_PROJECT_IMPORT_TYPES.end(), kind) ==
      TIMETABLE_PROJECT_IMPORT_TYPES.end())
    return false;
  const ProjectSourceConfig& config = project_source_config(project ? &*project : nullptr);
  return std::any_of(config.sources.begin(), config.sources.end(),
                     [&](const ProjectSource& source) { return source.key == kind; });
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// A re-import of the whole timetable answers the mark that asked for one.
void clear_reimport_mark(Session& session, TimetableWorkspace& project) {
  session.update_row(table_of<TimetableWorkspace>(), project.id, {{"legacy_reimport_required", false}});
  project.legacy_reimport_required = false;
}

}  // namespace

SourceUploadOutcome upload_project_source(Session& session, const SourceUpload& upload) {
  SourceUploadOutcome outcome;
  outcome.strategy = upload.strategy == "merge" ? "merge" : "replace";
  const std::string& kind = upload.kind;
  std::optional<TimetableWorkspace> project = get_active_workspace(session);
  const auto answer = [&](SourceUploadStatus status) {
    outcome.status = status;
    return outcome;
  };
  if (!offered_by(project, kind)) {
    tell(session, kNotOffered, MessageTone::danger);
    return answer(SourceUploadStatus::not_offered);
  }
  if (!upload.file || trim_space(upload.file->name).empty()) {
    tell(session, kNoFile, MessageTone::danger);
    return answer(SourceUploadStatus::no_file);
  }
  const UploadedSourceFile& file = *upload.file;
  if (file.over_limit) {
    tell(session, file.over_limit_message, MessageTone::danger);
    return answer(SourceUploadStatus::too_large);
  }
  const bool existing = kind == timetable_import_kinds::EXISTING_TIMETABLE;
  if (existing && !has_ending(file.name, ".xlsx") && !has_ending(file.name, FILE_EXTENSION)) {
    tell(session, kTimetableFileRequired, MessageTone::danger);
    return answer(SourceUploadStatus::not_a_timetable);
  }
  require_workspace_access(session, AccessIntent::write);

  // Runs are listed and told under the name the user's file had, not the stamped stored one.
  std::filesystem::path stored;
  try {
    static constexpr std::string_view kTimetableEndings[] = {".xlsx", ".dorvas-orarend"};
    static constexpr std::string_view kSourceEndings[] = {".xlsx", ".xls", ".csv"};
    std::ifstream stream(file.spool, std::ios::binary);
    stored = existing ? save_upload_file(stream, file.name, kTimetableEndings)
                      : save_upload_file(stream, file.name, kSourceEndings);
    const std::optional<std::string_view> recognised = existing && is_dorvas_timetable_file(stored)
                                                           ? std::optional<std::string_view>(kind)
                                                           : recognize_timetable_import(stored, file.name);
    if (existing && recognised != std::optional<std::string_view>(kind)) {
      remove_quietly(stored);
      tell(session, kTimetableFileUnsupported, MessageTone::danger);
      return answer(SourceUploadStatus::not_a_timetable);
    }
    if (!existing && recognised && *recognised != kind) {
      const std::optional<std::string_view> label = timetable_import_label(*recognised);
      tell(session,
           "A feltöltött fájl inkább ehhez tartozik: " + std::string(label.value_or(*recognised)) +
               ". Import nem indult.",
           MessageTone::warning);
      return answer(SourceUploadStatus::other_kind);
    }

    if (existing) {
      const ExistingTimetableReview review = existing_timetable_import_review(
          session, stored, project ? std::optional<std::int64_t>(project->id) : std::nullopt, std::nullopt,
          true);
      name_batches_after_upload(session, stored, file.name);
      session.commit();
      outcome.review_batch_id = review.batch->id;
      return answer(SourceUploadStatus::review_ready);
    }
    if (!project) throw TimetableError(std::string(NO_PROJECT_FOR_IMPORT_MESSAGE));
    TimetableImportResult result =
        import_timetable_file(session, stored, kind, project->id, std::nullopt, outcome.strategy, Commit::no);
    name_batches_after_upload(session, stored, file.name);
    result.batch.filename = file.name;
    record_import_source_metadata(session, result.batch, std::nullopt, Commit::no);
    if (kind == timetable_import_kinds::TTF) {
      clear_reimport_mark(session, *project);
      refresh_workspace_source_state(session, *project, Commit::no);
    } else if (missing_required_sources(session, project->creation_mode, project->id).empty()) {
      initialize_workspace_from_sources(session, *project);
    } else {
      refresh_workspace_source_state(session, *project, Commit::no);
    }
    tell(session,
         "Sikeres import: " + result.batch.filename + " (" + std::to_string(result.batch.imported_count) +
             " sor).",
         MessageTone::success);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    session.rollback();
    upload_logger()->error("Timetable project import failed for source type {}: {}", kind,
                           failure_what(failure));
    // A master-data import keeps its failed batch: it too carries the upload's own name.
    if (!stored.empty()) {
      try {
        name_batches_after_upload(session, stored, file.name);
        session.commit();
      } catch (const std::exception& e) {
        session.rollback();
        upload_logger()->error("The failed run of {} keeps its stored name: {}", kind, e.what());
      }
    }
    // The fixed text first, then the card it was uploaded on and why (a file larger than any real one
    // names the sheet and cell where it is).
    std::string message(existing ? kTimetableImportFailed : kSourceImportFailed);
    message += " Adatforrás: " + source_card_label(project, kind) + ". Ok: " + failure_cause(failure);
    tell(session, message, MessageTone::danger);
    return answer(SourceUploadStatus::failed);
  }
  if (kind == timetable_import_kinds::TTF) {
    const std::optional<TimetableWorkspace> now = find_workspace(session, project->id);
    if (now && now->status == workspace_statuses::READY) return answer(SourceUploadStatus::project_ready);
  }
  return answer(SourceUploadStatus::imported);
}

std::optional<WaitingReview> waiting_existing_timetable_review(Session& session, std::int64_t batch_id) {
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
        return WaitingReview{std::move(*project), std::move(found.front()), std::move(review)};
      }
    }
  } catch (const std::exception& e) {
    upload_logger()->warn("timetable review could not be built: {}", e.what());
  }
  session.rollback();
  tell(session, kReviewUnavailable, MessageTone::danger);
  return std::nullopt;
}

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

// The outcome in the figures the import log keeps: a workbook's rows read, imported and skipped, an
// archive's lessons and cards.
std::string existing_import_success_message(const ImportBatch& batch, bool archive,
                                            std::int64_t placed_lessons) {
  if (archive)
    return "Az órarendfájl betöltése sikerült (" + std::to_string(placed_lessons) + " óra, " +
           std::to_string(batch.imported_count) + " kártya).";
  return "Az órarend cél-tanévi importálása sikerült (" + std::to_string(batch.imported_count) +
         " sor). Beolvasott sor: " + std::to_string(batch.row_count) +
         ", kihagyott sor: " + std::to_string(batch.skipped_count) + ".";
}

// The group answers the review asks for: its classes (the review's class options) or "none". A group
// without an answer of its own takes its question's, and one left unanswered is left to the import.
std::map<std::string, GroupClassResolution> group_resolutions(const ExistingImportForm& form,
                                                              const ExistingTimetableReview& review) {
  using GroupChoice = ExistingImportForm::GroupChoice;
  const auto sent_something = [](const GroupChoice& choice) {
    return choice.none || !choice.class_ids.empty() || !choice.class_keys.empty();
  };
  std::map<std::string, const GroupChoice*> question_answer;  // group key -> its question's answer
  for (const ExistingTimetableGroupQuestion& question : review.group_questions) {
    const auto sent = form.group_question_choices.find(question.key);
    if (sent == form.group_question_choices.end() || !sent_something(sent->second)) continue;
    for (const std::string& key : question.group_keys) question_answer.emplace(key, &sent->second);
  }
  const auto offered = [&](const std::string& value) {
    return std::any_of(review.class_options.begin(), review.class_options.end(),
                       [&](const ReviewClassOption& option) { return option.value == value; });
  };
  std::map<std::string, GroupClassResolution> answers;
  for (const ExistingTimetableGroupDecision& decision : review.group_decisions) {
    if (decision.resolved) continue;
    const GroupChoice* choice = nullptr;
    if (const auto own = form.group_choices.find(decision.key);
        own != form.group_choices.end() && sent_something(own->second)) {
      choice = &own->second;
    } else if (const auto shared = question_answer.find(decision.key); shared != question_answer.end()) {
      choice = shared->second;
    }
    if (choice == nullptr) continue;
    GroupClassResolution answer;
    answer.no_class = choice->none;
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
    if (answer.no_class) {
      answer.class_target_ids.clear();
      answer.class_keys.clear();
    }
    if (answered) answers.emplace(decision.key, std::move(answer));
  }
  return answers;
}

}  // namespace

ExistingImportStatus commit_existing_timetable_import(Session& session, const ExistingImportForm& form) {
  if (finished_existing_timetable_review(session, form.batch_id))
    return ExistingImportStatus::already_imported;
  std::optional<WaitingReview> waiting = waiting_existing_timetable_review(session, form.batch_id);
  if (!waiting) return ExistingImportStatus::review_unavailable;
  const ExistingTimetableReview& review = waiting->review;
  const std::string strategy = form.strategy == "merge" ? "merge" : "replace";
  const auto refuse = [&](ExistingImportStatus status, std::string_view message) {
    session.rollback();
    tell(session, message, MessageTone::danger);
    return status;
  };

  std::set<std::int64_t> excluded;
  for (const ExistingTimetableRowDecision& decision : review.row_decisions) {
    if (std::find(form.included_row_decisions.begin(), form.included_row_decisions.end(), decision.key) ==
        form.included_row_decisions.end())
      excluded.insert(decision.row_numbers.begin(), decision.row_numbers.end());
  }
  // Sent empty counts as not sent: the review's recommendation.
  std::string snapshot(trim_space(form.snapshot_date));
  if (snapshot.empty()) snapshot = review.recommended_snapshot_date;
  if (!review.snapshot_options.empty() &&
      std::none_of(review.snapshot_options.begin(), review.snapshot_options.end(),
                   [&](const ExistingTimetableSnapshotOption& option) { return option.date == snapshot; }))
    return refuse(ExistingImportStatus::snapshot_invalid, kChooseSnapshot);
  ExistingTimetableAnswers answers;
  for (const ExistingTimetableNameMapping& mapping : review.mappings) {
    if (mapping.status != mapping_statuses::DECISION_NEEDED) continue;
    const std::string name = mapping.item_type + ":" + mapping.key;
    const auto sent = form.mapping_choices.find(name);
    const std::optional<std::int64_t> id = sent == form.mapping_choices.end() ? std::nullopt : sent->second;
    if (!id)
      return refuse(ExistingImportStatus::mapping_missing,
                    "Válassz cél-tanévi megfeleltetést ehhez: " + mapping.source_name + ".");
    if (std::none_of(mapping.candidates.begin(), mapping.candidates.end(),
                     [&](const MappingCandidate& candidate) { return candidate.id == *id; }))
      return refuse(ExistingImportStatus::mapping_invalid, kInvalidMapping);
    answers.entity_mapping_resolutions[name] = *id;
  }
  answers.excluded_source_rows = std::move(excluded);
  if (!snapshot.empty()) answers.snapshot_date = Value(snapshot);
  answers.group_class_resolutions = group_resolutions(form, review);

  TimetableWorkspace& project = waiting->project;
  const ImportBatch& batch = waiting->batch;
  try {
    ImportBatch finished;
    const bool archive = is_dorvas_timetable_file(batch.stored_path);
    std::int64_t placed_lessons = 0;
    if (archive) {
      finished = import_dorvas_timetable(session, batch.stored_path, project.id, Commit::no,
                                         answers.group_class_resolutions, batch.id);
      regenerate_timetable_conflicts(session, project.id, Commit::no);
      Query placements(table_of<TimetablePlacement>());
      placed_lessons = session.count(placements.where_eq("workspace_id", project.id));
    } else {
      finished = import_existing_timetable(session, batch.stored_path, project.id, batch.id, strategy,
                                           Commit::no, answers);
    }
    record_import_source_metadata(session, finished, EXISTING_TIMETABLE_KIND, Commit::no);
    clear_reimport_mark(session, project);
    refresh_workspace_source_state(session, project, Commit::no);
    write_timetable_last_message(session, existing_import_success_message(finished, archive, placed_lessons),
                                 MessageTone::success);
    session.commit();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    session.rollback();
    upload_logger()->error("Current-year timetable import commit failed: {}", failure_what(failure));
    std::string message(kTimetableImportFailed);
    try {
      std::rethrow_exception(failure);
    } catch (const TimetableError& refusal) {
      message = refusal.what();
    } catch (...) {
    }
    if (const std::optional<std::string> reason = workbook_limit_message(failure)) message += " " + *reason;
    tell(session, message, MessageTone::danger);
    return ExistingImportStatus::failed;
  }
  return ExistingImportStatus::imported;
}

bool repair_hidden_imports(Session& session) {
  try {
    const ImportedPlacementRepair repair = repair_hidden_imported_placements(session);
    tell(session,
         "Rejtett importok ellenőrizve: " + std::to_string(repair.detected) +
             ", javítva: " + std::to_string(repair.repaired) + ".",
         MessageTone::success);
  } catch (const std::exception& e) {
    session.rollback();
    upload_logger()->error("repair of hidden imported lessons failed: {}", e.what());
    tell(session, kRepairFailed, MessageTone::danger);
    return false;
  }
  return true;
}

SourceRemoval remove_project_source(Session& session, std::string_view source_key) {
  const std::optional<TimetableWorkspace> project = get_active_workspace(session);
  if (!project) {
    tell(session, kNoProjectToDeleteFrom, MessageTone::danger);
    return {SourceRemovalStatus::no_project, std::string(kNoProjectToDeleteFrom)};
  }
  try {
    delete_project_source(session, project->id, source_key);
  } catch (const TimetableError& refusal) {
    session.rollback();
    return {SourceRemovalStatus::refused, refusal.what()};
  } catch (const std::exception& e) {
    session.rollback();
    upload_logger()->error("deleting the timetable source failed: {}", e.what());
    return {SourceRemovalStatus::failed, std::string(kSourceDeleteFailed)};
  }
  tell(session, kSourceDeleted, MessageTone::success);
  return {SourceRemovalStatus::deleted, std::string(kSourceDeleted)};
}

}  // namespace dorvas
