// Timetable import and export: the upload of one project source, the review and commit of an existing
// timetable (KRÉTA workbook or archive file), the repair of hidden imported lessons, the deletion of a
// source, and the export hub with the KRÉTA workbook, the archive file and the opening of the last files.
//
// Everything acts on the active timetable project of the selected school year. Every form post answers 303;
// the outcome reaches the user through the global setting `timetable_last_message` (shown by the timetable
// pages until the next timetable action replaces it) and through flags in the redirect's query. A failure's
// message is stored after the rollback, so it survives the failed step.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/body_limits.h"
#include "app/app/page_request.h"
#include "app/app/request_context.h"
#include "app/app/request_fields.h"
#include "app/app/routes/routes.h"
#include "app/app/timetable/page_helpers.h"
#include "app/core/app_dirs.h"
#include "app/core/logging.h"
#include "app/core/text_form.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/db/query.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/db/typed_rows.h"
#include "app/importers/timetable_import_recognition.h"
#include "app/importers/upload_storage.h"
#include "app/importers/workbook_limits.h"
#include "app/models/row_mapping.h"
#include "app/services/backups/desktop_actions.h"
#include "app/services/exports/export_log.h"
#include "app/services/exports/list_workbook.h"
#include "app/services/imports/source_import.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/conflicts/issue_groups.h"
#include "app/services/timetable/exports/archive_export.h"
#include "app/services/timetable/exports/kreta_export.h"
#include "app/services/timetable/imports/existing_timetable_import.h"
#include "app/services/timetable/imports/existing_timetable_review.h"
#include "app/services/timetable/imports/timetable_archive.h"
#include "app/services/timetable/imports/timetable_import.h"
#include "app/services/timetable/project_upkeep/project_start.h"
#include "app/services/timetable/project_upkeep/workspace_deletion.h"
#include "app/services/timetable/projects/import_batches.h"
#include "app/services/timetable/projects/project_sources.h"
#include "app/services/timetable/projects/workspace_scope.h"
#include "app/services/timetable/projects/workspaces.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

constexpr std::string_view kMessageKey = "timetable_last_message";
constexpr std::string_view kLastKretaExportKey = "last_timetable_export_path";
constexpr std::string_view kLastArchiveExportKey = "last_dorvas_timetable_export_path";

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
constexpr std::string_view kSourceDeleteFailed =
    "Az adatforrás törlése nem sikerült. A korábbi adatok változatlanok maradtak.";
constexpr std::string_view kPreparation = "/timetable/preparation";

std::shared_ptr<spdlog::logger> logger() { return module_logger("timetable"); }

void store_message(Session& session, std::string_view text) { set_setting(session, kMessageKey, text); }

std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "ismeretlen hiba";
  }
}

bool ends_with_ignoring_case(std::string_view name, std::string_view ending) {
  return name.size() >= ending.size() && ascii_lower(name.substr(name.size() - ending.size())) == ending;
}

std::string chosen_strategy(std::string_view given) { return given == "merge" ? "merge" : "replace"; }

// `_export_hub_url`: `type` first, then the flags that are not empty, in the order given.
std::string export_hub_url(std::string_view type,
                           std::initializer_list<std::pair<std::string_view, std::string_view>> flags = {}) {
  QueryParams query = {{"type", std::string(type)}};
  for (const auto& [key, value] : flags) {
    if (!value.empty()) query.emplace_back(std::string(key), std::string(value));
  }
  return "/timetable/export?" + encode_query(query);
}

std::string review_url(std::int64_t batch_id, std::string_view strategy, std::string_view error = "") {
  std::string url = "/timetable/import/existing_timetable/review/" + std::to_string(batch_id) +
                    "?strategy=" + std::string(strategy);
  if (!error.empty()) url += "&error=" + std::string(error);
  return url;
}

// The save dialog of a timetable export: in the exports folder (not the configured export folder), with a
// free name, so two exports in one second keep their own files.
std::optional<std::filesystem::path> ask_destination(RequestContext& context, std::string name_tail,
                                                     bool archive) {
  SaveFileRequest dialog;
  dialog.start_folder = app_dirs().exports_dir;
  std::error_code ignored;
  std::filesystem::create_directories(dialog.start_folder, ignored);
  dialog.proposed_name =
      unused_export_path(dialog.start_folder, local_file_stamp() + name_tail).filename().string();
  if (archive) {
    dialog.title = "DORVAS órarendfájl mentése";
    dialog.default_extension = std::string(FILE_EXTENSION);
    dialog.file_types = {{"DORVAS órarendfájl", "*.dorvas-orarend"}, {"Minden fájl", "*.*"}};
  }
  return context.platform().choose_save_file(dialog);
}

// ---- Source upload ----

bool shown_by_project(const TimetableWorkspace* project, std::string_view kind) {
  if (std::find(TIMETABLE_PROJECT_IMPORT_TYPES.begin(), TIMETABLE_PROJECT_IMPORT_TYPES.end(), kind) ==
      TIMETABLE_PROJECT_IMPORT_TYPES.end())
    return false;
  const ProjectSourceConfig& config = project_source_config(project);
  return std::any_of(config.sources.begin(), config.sources.end(),
                     [&](const ProjectSource& source) { return source.key == kind; });
}

const UploadedFile* file_field(const Request& request) {
  for (const UploadedFile& file : request.files) {
    if (file.field == "file") return &file;
  }
  return nullptr;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

Response timetable_import(const Request& request, RequestContext& context) {
  const std::string kind = request.path_param("import_type");
  const std::string strategy = chosen_strategy(request.form_value("strategy").value_or(""));
  Session& db = context.db();
  std::optional<TimetableWorkspace> project = get_active_workspace(db);
  if (!shown_by_project(project ? &*project : nullptr, kind))
    return Response::redirect(std::string(kPreparation) + "?error=unknown");

  const UploadedFile* file = file_field(request);
  if (file == nullptr || trim_space(file->filename).empty()) {
    store_message(db, kNoFile);
    return Response::redirect(std::string(kPreparation) + "?error=file");
  }
  if (file->size > TIMETABLE_UPLOAD_MAX_BYTES || file->truncated()) {
    store_message(db, TIMETABLE_UPLOAD_TOO_LARGE);
    return Response::redirect(std::string(kPreparation) + "?error=too_large");
  }
  const bool existing = kind == timetable_import_kinds::EXISTING_TIMETABLE;
  const std::string& name = file->filename;
  if (existing && !ends_with_ignoring_case(name, ".xlsx") && !ends_with_ignoring_case(name, FILE_EXTENSION)) {
    store_message(db, kTimetableFileRequired);
    return Response::redirect(std::string(kPreparation) + "?error=timetable_file_required");
  }
  require_workspace_access(db, AccessIntent::write);

  std::optional<std::filesystem::path> stored;
  try {
    static constexpr std::string_view kTimetableEndings[] = {".xlsx", ".dorvas-orarend"};
    static constexpr std::string_view kSourceEndings[] = {".xlsx", ".xls", ".csv"};
    std::ifstream stream(file->spool, std::ios::binary);
    if (existing) {
      stored = save_upload_file(stream, name, kTimetableEndings);
    } else {
      stored = save_upload_file(stream, name, kSourceEndings);
    }
    const std::optional<std::string_view> recognised = existing && is_dorvas_timetable_file(*stored)
                                                           ? std::optional<std::string_view>(kind)
                                                           : recognize_timetable_import(*stored, name);
    if (existing && recognised != std::optional<std::string_view>(kind)) {
      remove_quietly(*stored);
      store_message(db, kTimetableFileUnsupported);
      return Response::redirect(std::string(kPreparation) + "?error=timetable_file_required");
    }
    if (!existing && recognised && *recognised != kind) {
      const std::optional<std::string_view> label = timetable_import_label(*recognised);
      store_message(db, "A feltöltött fájl inkább ehhez tartozik: " +
                            std::string(label.value_or(*recognised)) + ". Import nem indult.");
      return Response::redirect(std::string(kPreparation) + "?error=mismatch");
    }

    if (existing) {
      const ExistingTimetableReview review = existing_timetable_import_review(
          db, *stored, project ? std::optional<std::int64_t>(project->id) : std::nullopt, std::nullopt, true);
      db.commit();
      return Response::redirect(review_url(review.batch->id, strategy));
    }
    if (!project) throw TimetableError(std::string(NO_PROJECT_FOR_IMPORT_MESSAGE));
    const TimetableImportResult result =
        import_timetable_file(db, *stored, kind, project->id, std::nullopt, strategy, Commit::no);
    record_import_source_metadata(db, result.batch, std::nullopt, Commit::no);
    if (kind == timetable_import_kinds::TTF) {
      db.update_row(*find_table("timetable_workspaces"), project->id, {{"legacy_reimport_required", false}});
      project->legacy_reimport_required = false;
      refresh_workspace_source_state(db, *project, Commit::no);
    } else if (missing_required_sources(db, project->creation_mode, project->id).empty()) {
      initialize_workspace_from_sources(db, *project);
    } else {
      refresh_workspace_source_state(db, *project, Commit::no);
    }
    store_message(db, "Sikeres import: " + result.batch.filename + " (" +
                          std::to_string(result.batch.imported_count) + " sor).");
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    db.rollback();
    logger()->error("Timetable project import failed for source type {}: {}", kind, failure_text(failure));
    std::string message(existing ? kTimetableImportFailed : kSourceImportFailed);
    // A file larger than any real one is told apart from a failure, with the sheet and cell where it is.
    if (const std::optional<std::string> reason = workbook_limit_message(failure)) message += " " + *reason;
    store_message(db, message);
    return Response::redirect(std::string(kPreparation) + "?error=import");
  }
  if (kind == timetable_import_kinds::TTF) {
    const std::optional<TimetableWorkspace> now = find_workspace(db, project->id);
    if (now && now->status == workspace_statuses::READY)
      return Response::redirect("/timetable/editor?view=teacher");
  }
  return Response::redirect(std::string(kPreparation));
}

// ---- Review and commit ----

// The waiting existing-timetable batch of the active project named by the path, or none.
std::optional<ImportBatch> waiting_batch(Session& db, const Request& request,
                                         std::optional<TimetableWorkspace>& project) {
  project = get_active_workspace(db);
  if (!project) return std::nullopt;
  const std::optional<std::int64_t> id = parse_whole_number(request.path_param("batch_id"));
  if (!id) return std::nullopt;
  Query query(*find_table("import_batches"));
  query.where_eq("id", *id);
  const std::optional<Row> row = db.select_first(query);
  if (!row) return std::nullopt;
  ImportBatch batch = reload_batch(db, *id);
  if (batch.workspace_id != project->id || batch.export_type != EXISTING_TIMETABLE_KIND ||
      batch.status != timetable_batch_statuses::TO_REVIEW)
    return std::nullopt;
  return batch;
}

std::string mapping_field(const ExistingTimetableNameMapping& mapping) {
  return "entity_mapping__" + mapping.item_type + "__" + mapping.key;
}

std::string group_field(const ExistingTimetableGroupDecision& decision) {
  return "group_class__" + decision.key;
}

json review_view(const ExistingTimetableReview& review) {
  json view = json::object();
  view["archive_source"] = review.archive_source;
  view["target_school_year"] = review.target_school_year;
  view["target_validity_start"] = review.target_validity.empty() ? "" : review.target_validity[0].first;
  view["target_validity_end"] = review.target_validity.empty() ? "" : review.target_validity[0].second;
  view["row_count"] = review.row_count;
  view["unresolved_count"] = review.unresolved_count;
  view["can_commit"] = review.can_commit;
  view["file_name"] = review.batch ? review.batch->filename : "";
  view["review_counts"] = {{"deterministic", review.review_counts.deterministic},
                           {"decisions", review.review_counts.decisions},
                           {"unmappable", review.review_counts.unmappable},
                           {"skipped", review.review_counts.skipped}};
  json skipped = json::array();
  for (const ExistingTimetableSkippedRow& row : review.skipped_rows)
    skipped.push_back({{"row_number", row.row_number},
                       {"reason", row.reason},
                       {"source_summary", row.source_summary},
                       {"explanation", row.explanation}});
  view["skipped_rows"] = std::move(skipped);
  json decisions = json::array();
  for (const ExistingTimetableRowDecision& decision : review.row_decisions) {
    std::string targets, dates;
    for (const std::string& target : decision.targets) targets += (targets.empty() ? "" : ", ") + target;
    for (const std::string& date : decision.dates) dates += (dates.empty() ? "" : ", ") + date;
    decisions.push_back({{"key", decision.key},
                         {"title", decision.title},
                         {"row_count", decision.row_count},
                         {"targets", targets},
                         {"dates", dates}});
  }
  view["row_decisions"] = std::move(decisions);
  json snapshots = json::array();
  for (const ExistingTimetableSnapshotOption& option : review.snapshot_options)
    snapshots.push_back({{"date", option.date},
                         {"label", option.label},
                         {"valid_from", option.valid_from},
                         {"valid_until", option.valid_until},
                         {"row_count", option.row_count},
                         {"target_count", option.target_count},
                         {"recommended", option.recommended},
                         {"checked", option.date == review.recommended_snapshot_date}});
  view["snapshot_options"] = std::move(snapshots);
  json mappings = json::array();
  for (const ExistingTimetableNameMapping& mapping : review.mappings) {
    json candidates = json::array();
    for (const MappingCandidate& candidate : mapping.candidates)
      candidates.push_back(
          {{"id", candidate.id}, {"name", candidate.name}, {"external_id", candidate.external_id}});
    mappings.push_back({{"key", mapping.key},
                        {"item_type", mapping.item_type},
                        {"type_label", mapping.type_label},
                        {"source_name", mapping.source_name},
                        {"target_name", mapping.target_name},
                        {"status", mapping.status},
                        {"needs_choice", mapping.status == mapping_statuses::DECISION_NEEDED},
                        {"field", mapping_field(mapping)},
                        {"candidates", std::move(candidates)}});
  }
  view["mappings"] = std::move(mappings);
  json groups = json::array();
  for (const ExistingTimetableGroupDecision& decision : review.group_decisions) {
    std::string classes;
    for (const std::string& name : decision.source_classes) classes += (classes.empty() ? "" : ", ") + name;
    groups.push_back({{"key", decision.key},
                      {"name", decision.name},
                      {"source_classes", classes},
                      {"resolved", decision.resolved},
                      {"field", group_field(decision)}});
  }
  view["group_decisions"] = std::move(groups);
  json classes = json::array();
  for (const ReviewClassTarget& target : review.class_targets)
    classes.push_back({{"id", target.id}, {"kreta_name", target.kreta_name}});
  view["class_targets"] = std::move(classes);
  for (const char* list :
       {"snapshot_options", "row_decisions", "group_decisions", "mappings", "skipped_rows"})
    view[std::string("has_") + list] = !view[list].empty();
  return view;
}

Response timetable_existing_import_review(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::string strategy = chosen_strategy(request.query_param("strategy").value_or(""));
  std::optional<TimetableWorkspace> project;
  std::optional<ExistingTimetableReview> review;
  try {
    const std::optional<ImportBatch> batch = waiting_batch(db, request, project);
    if (batch) review = existing_timetable_import_review(db, batch->stored_path, project->id, batch->id);
  } catch (const std::exception& e) {
    logger()->warn("timetable review could not be built: {}", e.what());
  }
  if (!review) {
    db.rollback();
    return Response::redirect(std::string(kPreparation) + "?error=review");
  }
  json extra = {{"hide_page_header", true},
                {"hide_page_actions", true},
                {"review", review_view(*review)},
                {"strategy", strategy},
                {"strategy_merge", strategy == "merge"},
                {"batch_id", review->batch->id},
                {"error", request.query_param("error").value_or("")},
                {"summary", timetable_summary_view(timetable_summary(db, project->id))},
                {"message", get_setting(db, kMessageKey, "")}};
  return context.page(request, "timetable/import_review.html", "timetable", "Órarend import ellenőrzése",
                      extra);
}

// Every value the form sent under `name`, empty ones left out.
std::vector<std::string> form_values(const Request& request, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [key, value] : request.form) {
    if (key == name && !trim_space(value).empty()) out.emplace_back(trim_space(value));
  }
  return out;
}

// The user's answer for each group the review asks about: its classes (ids of the review's class
// targets) or "none". A group left unanswered is left to the import.
std::map<std::string, GroupClassResolution> group_answers(const Request& request,
                                                          const ExistingTimetableReview& review) {
  std::map<std::string, GroupClassResolution> answers;
  for (const ExistingTimetableGroupDecision& decision : review.group_decisions) {
    if (decision.resolved) continue;
    GroupClassResolution answer;
    bool answered = false;
    for (const std::string& value : form_values(request, group_field(decision))) {
      if (value == "none") {
        answer.no_class = true;
        answered = true;
        continue;
      }
      const std::optional<std::int64_t> id = parse_whole_number(value);
      if (id && std::any_of(review.class_targets.begin(), review.class_targets.end(),
                            [&](const ReviewClassTarget& target) { return target.id == *id; })) {
        answer.class_target_ids.push_back(*id);
        answered = true;
      }
    }
    if (answer.no_class) answer.class_target_ids.clear();
    if (answered) answers.emplace(decision.key, std::move(answer));
  }
  return answers;
}

Response timetable_existing_import_commit(const Request& request, RequestContext& context) {
  Session& db = context.db();
  std::optional<TimetableWorkspace> project;
  std::optional<ImportBatch> batch;
  std::optional<ExistingTimetableReview> review;
  const std::string strategy = chosen_strategy(request.form_value("strategy").value_or(""));
  try {
    batch = waiting_batch(db, request, project);
    if (batch) review = existing_timetable_import_review(db, batch->stored_path, project->id, batch->id);
  } catch (const std::exception& e) {
    logger()->warn("timetable review could not be built for the commit: {}", e.what());
  }
  if (!review) {
    db.rollback();
    return Response::redirect(std::string(kPreparation) + "?error=review");
  }

  const std::vector<std::string> included = form_values(request, "include_row_decision");
  std::set<std::int64_t> excluded;
  for (const ExistingTimetableRowDecision& decision : review->row_decisions) {
    if (std::find(included.begin(), included.end(), decision.key) == included.end())
      excluded.insert(decision.row_numbers.begin(), decision.row_numbers.end());
  }
  // Sent empty counts as not sent: the review's recommendation.
  std::string snapshot(trim_space(request.form_value("snapshot_date").value_or("")));
  if (snapshot.empty()) snapshot = review->recommended_snapshot_date;
  if (!review->snapshot_options.empty() &&
      std::none_of(review->snapshot_options.begin(), review->snapshot_options.end(),
                   [&](const ExistingTimetableSnapshotOption& option) { return option.date == snapshot; })) {
    db.rollback();
    store_message(db, kChooseSnapshot);
    return Response::redirect(review_url(batch->id, strategy, "snapshot"));
  }
  ExistingTimetableAnswers answers;
  for (const ExistingTimetableNameMapping& mapping : review->mappings) {
    if (mapping.status != mapping_statuses::DECISION_NEEDED) continue;
    const std::string value(trim_space(request.form_value(mapping_field(mapping)).value_or("")));
    const bool digits = !value.empty() &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::optional<std::int64_t> id = digits ? parse_whole_number(value) : std::nullopt;
    if (!id) {
      db.rollback();
      store_message(db, "Válassz cél-tanévi megfeleltetést ehhez: " + mapping.source_name + ".");
      return Response::redirect(review_url(batch->id, strategy, "mapping"));
    }
    if (std::none_of(mapping.candidates.begin(), mapping.candidates.end(),
                     [&](const MappingCandidate& candidate) { return candidate.id == *id; })) {
      db.rollback();
      store_message(db, kInvalidMapping);
      return Response::redirect(review_url(batch->id, strategy, "mapping"));
    }
    answers.entity_mapping_resolutions[mapping.item_type + ":" + mapping.key] = *id;
  }
  answers.excluded_source_rows = std::move(excluded);
  if (!snapshot.empty()) answers.snapshot_date = Value(snapshot);
  answers.group_class_resolutions = group_answers(request, *review);

  try {
    ImportBatch finished;
    if (is_dorvas_timetable_file(batch->stored_path)) {
      finished = import_dorvas_timetable(db, batch->stored_path, project->id, Commit::no,
                                         answers.group_class_resolutions, batch->id);
      regenerate_timetable_conflicts(db, project->id, Commit::no);
    } else {
      finished = import_existing_timetable(db, batch->stored_path, project->id, batch->id, strategy,
                                           Commit::no, answers);
    }
    record_import_source_metadata(db, finished, EXISTING_TIMETABLE_KIND, Commit::no);
    db.update_row(*find_table("timetable_workspaces"), project->id, {{"legacy_reimport_required", false}});
    project->legacy_reimport_required = false;
    refresh_workspace_source_state(db, *project, Commit::no);
    write_setting(
        db, kMessageKey,
        "Az órarend cél-tanévi importálása sikerült (" + std::to_string(finished.imported_count) + " sor).");
    db.commit();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    db.rollback();
    logger()->error("Current-year timetable import commit failed: {}", failure_text(failure));
    std::string message(kTimetableImportFailed);
    try {
      std::rethrow_exception(failure);
    } catch (const TimetableError& refusal) {
      message = refusal.what();
    } catch (...) {
    }
    if (const std::optional<std::string> reason = workbook_limit_message(failure)) message += " " + *reason;
    store_message(db, message);
    return Response::redirect(review_url(batch->id, strategy, "commit"));
  }
  return Response::redirect("/timetable/editor");
}

Response timetable_existing_import_repair(const Request&, RequestContext& context) {
  Session& db = context.db();
  try {
    const ImportedPlacementRepair repair = repair_hidden_imported_placements(db);
    store_message(db, "Rejtett importok ellenőrizve: " + std::to_string(repair.detected) +
                          ", javítva: " + std::to_string(repair.repaired) + ".");
  } catch (const std::exception& e) {
    db.rollback();
    logger()->error("repair of hidden imported lessons failed: {}", e.what());
    return Response::redirect("/timetable/cards?repair_error=1");
  }
  return Response::redirect("/timetable/cards");
}

Response timetable_import_delete(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  if (!project) return Response::redirect(std::string(kPreparation) + "?error=delete");
  const std::string preparation(kPreparation);
  try {
    delete_project_source(db, project->id, request.path_param("import_type"));
  } catch (const TimetableError& refusal) {
    db.rollback();
    return Response::redirect(preparation + "?toast=" + form_encode(refusal.what()) + "&toast_type=warning" +
                              std::string(PREPARATION_SOURCES_ANCHOR));
  } catch (const std::exception& e) {
    db.rollback();
    logger()->error("deleting the timetable source failed: {}", e.what());
    return Response::redirect(preparation + "?toast=" + form_encode(kSourceDeleteFailed) +
                              "&toast_type=danger" + std::string(PREPARATION_SOURCES_ANCHOR));
  }
  store_message(db, kSourceDeleted);
  return Response::redirect(preparation + "?toast=" + form_encode(kSourceDeleted) + "&toast_type=success" +
                            std::string(PREPARATION_SOURCES_ANCHOR));
}

// ---- Export hub ----

std::string hub_type(std::optional<std::string> given) {
  return given && *given == "dorvas" ? "dorvas" : "kreta";
}

json export_logs_view(Session& db, std::string_view export_type,
                      const std::optional<TimetableWorkspace>& project) {
  Query query(*find_table("export_logs"));
  query.where_eq("export_type", std::string(export_type));
  if (project) {
    query.where_eq("workspace_id", project->id);
  } else {
    query.where_null("workspace_id");
  }
  query.order_by("id", Direction::desc).limit(20);
  json logs = json::array();
  for (const ExportLog& log : rows_as<ExportLog>(db, query)) {
    logs.push_back({{"id", log.id},
                    {"filename", log.filename},
                    {"path", log.path},
                    {"created_at", stored_datetime_text(utc_to_budapest(log.created_at)).substr(0, 19)}});
  }
  return logs;
}

Response timetable_export_page(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::string type = hub_type(request.query_param("type"));
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  const std::optional<std::int64_t> project_id =
      project ? std::optional<std::int64_t>(project->id) : std::nullopt;
  std::string start, end;
  if (type == "kreta") std::tie(start, end) = export_validity_dates(db, project_id);
  const std::string error = request.query_param("error").value_or("");
  json extra = {
      {"hide_page_header", true},
      {"hide_page_actions", true},
      {"export_type", type},
      {"export_type_kreta", type == "kreta"},
      {"export_type_dorvas", type == "dorvas"},
      {"logs",
       export_logs_view(db, type == "kreta" ? KRETA_TIMETABLE_EXPORT_TYPE : DORVAS_TIMETABLE_EXPORT_TYPE,
                        project)},
      {"last_export_path",
       get_setting(db, type == "kreta" ? kLastKretaExportKey : kLastArchiveExportKey, "")},
      {"export_success", request.query_param("success").value_or("")},
      {"export_cancelled", request.query_param("cancelled").value_or("")},
      {"export_validity_start", start},
      {"export_validity_end", end},
      {"summary", timetable_summary_view(_timetable_export_summary(db, project_id))},
      {"error", error},
      {"error_validity", error == "validity"},
      {"error_critical", error == "critical"},
      {"error_export", error == "export"},
      {"error_workspace", error == "workspace"},
      {"has_project", project.has_value()},
      {"message", get_setting(db, kMessageKey, "")},
      {"subnav", {{"export", true}}},  // the timetable sub-navigation marks this page
  };
  return context.page(request, "timetable/export.html", "timetable", "Órarend - Export", extra);
}

constexpr FieldRule kKretaExportFields[] = {
    {"allow_conflicts", RequestFieldKind::flag},
    {"export_validity_start", RequestFieldKind::text, Presence::optional, DEFAULT_EXPORT_VALIDITY_START},
    {"export_validity_end", RequestFieldKind::text, Presence::optional, DEFAULT_EXPORT_VALIDITY_END},
};

Response timetable_export(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kKretaExportFields);
  Session& db = context.db();
  require_workspace_access(db, AccessIntent::read);
  KretaExportRequest export_request;
  export_request.validity_start = fields.text("export_validity_start");
  export_request.validity_end = fields.text("export_validity_end");
  export_request.allow_critical_conflicts = fields.flag("allow_conflicts");
  export_request.ask_destination = [&context] {
    return ask_destination(context, "_kreta_orarend_ervenyessegi_idovel.xlsx", false);
  };
  const KretaExportOutcome outcome = export_kreta_timetable(db, export_request);
  switch (outcome.status) {
    case KretaExportStatus::invalid_validity:
      return Response::redirect(export_hub_url("kreta", {{"error", "validity"}}));
    case KretaExportStatus::critical_conflicts_remain:
      return Response::redirect(export_hub_url("kreta", {{"error", "critical"}}));
    case KretaExportStatus::no_destination:
      return Response::redirect(export_hub_url("kreta", {{"cancelled", "1"}}));
    case KretaExportStatus::not_written:
      logger()->error("KRÉTA timetable export failed: {}", outcome.failure);
      return Response::redirect(export_hub_url("kreta", {{"error", "export"}}));
    case KretaExportStatus::written:
      break;
  }
  set_setting(db, kLastKretaExportKey, outcome.path.string());
  return Response::redirect(export_hub_url("kreta", {{"success", "1"}}));
}

// `_run_dorvas_timetable_export`.
Response run_dorvas_timetable_export(const Request&, RequestContext& context) {
  Session& db = context.db();
  require_workspace_access(db, AccessIntent::read);
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  if (!project) return Response::redirect(export_hub_url("dorvas", {{"error", "workspace"}}));
  const std::optional<std::filesystem::path> chosen =
      ask_destination(context, "_dorvas_orarend" + std::string(FILE_EXTENSION), true);
  if (!chosen) return Response::redirect(export_hub_url("dorvas", {{"cancelled", "1"}}));
  std::filesystem::path written;
  try {
    written = save_dorvas_timetable_export(db, *chosen, project->id);
  } catch (const std::exception& e) {
    logger()->error("A DORVAS órarend-export nem sikerült. {}", e.what());
    return Response::redirect(export_hub_url("dorvas", {{"error", "export"}}));
  }
  set_setting(db, kLastArchiveExportKey, written.string());
  return Response::redirect(export_hub_url("dorvas", {{"success", "1"}}));
}

enum class Opening { file, folder };

// `_open_last_dorvas_export` and its KRÉTA counterpart: only a stored path whose file still exists.
Response open_last_export(RequestContext& context, std::string_view type, Opening opening) {
  Session& db = context.db();
  const std::string stored =
      get_setting(db, type == "kreta" ? kLastKretaExportKey : kLastArchiveExportKey, "");
  if (!stored.empty()) {
    const std::filesystem::path path(stored);
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
      if (opening == Opening::file) {
        open_file(context.platform(), path);
      } else {
        open_folder(context.platform(), path.parent_path());
      }
    }
  }
  return Response::redirect(export_hub_url(type));
}

Response timetable_settings_export_page(const Request& request, RequestContext&) {
  QueryParams query;
  bool typed = false;
  for (const auto& [key, value] : request.query) {
    if (key == "type") {
      if (!typed) query.emplace_back("type", "dorvas");
      typed = true;
      continue;
    }
    query.emplace_back(key, value);
  }
  if (!typed) query.emplace_back("type", "dorvas");
  return Response::redirect("/timetable/export?" + encode_query(query));
}

}  // namespace

void register_timetable_transfer_routes(RouteTable& table) {
  table.add(Method::get, "/timetable/import/existing_timetable/review/{batch_id}",
            timetable_existing_import_review);
  table.add(Method::post, "/timetable/import/existing_timetable/commit/{batch_id}",
            timetable_existing_import_commit);
  table.add(Method::post, "/timetable/import/existing_timetable/repair", timetable_existing_import_repair);
  table.add(Method::post, "/timetable/import/{import_type}/delete", timetable_import_delete);
  table.add(Method::post, "/timetable/import/{import_type}", timetable_import);
  table.add(Method::get, "/timetable/export", timetable_export_page);
  table.add(Method::post, "/timetable/export", timetable_export);
  table.add(Method::post, "/timetable/export/open-file", [](const Request&, RequestContext& context) {
    return open_last_export(context, "kreta", Opening::file);
  });
  table.add(Method::post, "/timetable/export/open-folder", [](const Request&, RequestContext& context) {
    return open_last_export(context, "kreta", Opening::folder);
  });
  table.add(Method::post, "/timetable/export/dorvas", run_dorvas_timetable_export);
  const auto open_archive_file = [](const Request&, RequestContext& context) {
    return open_last_export(context, "dorvas", Opening::file);
  };
  const auto open_archive_folder = [](const Request&, RequestContext& context) {
    return open_last_export(context, "dorvas", Opening::folder);
  };
  table.add(Method::post, "/timetable/export/dorvas/open-file", open_archive_file);
  table.add(Method::post, "/timetable/export/dorvas/open-folder", open_archive_folder);
  table.add(Method::get, "/timetable/settings/export", timetable_settings_export_page);
  table.add(Method::post, "/timetable/settings/export", run_dorvas_timetable_export);
  table.add(Method::post, "/timetable/settings/export/open-file", open_archive_file);
  table.add(Method::post, "/timetable/settings/export/open-folder", open_archive_folder);
}

}  // namespace dorvas
