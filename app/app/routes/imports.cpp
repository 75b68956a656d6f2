// The import centre: uploading a source file, the page with the preview of the pending file, the import of
// the pending file, the deletion of a source, and the datastore page. The setup wizard posts to the same
// upload and import routes with return_to=setup and gets its own redirects and messages.
//
// Every POST answers 303, but for a full disk, which any step may meet: it gets the error handler's
// disk-full answer (507), with the stored upload removed and the work rolled back. Messages that must
// survive the redirect live in settings written through the setup-workflow store (the selected school
// year's own value mirrored into the global one): the import centre's `import_last_message` is shown once
// and cleared, the wizard's `setup_last_message` is cleared by its next successful step.
// `pending_{key}_path` names the last accepted upload of a key.
//
// The import road, in order: the school-year write check, the pending file, the re-check of the file
// (recognition; for the KIR exports also the pre-flight of every row, whose prepared rows the import then
// takes, so the file is read once), the automatic backup, the import,
// the commit, the completion mark, the resumption of waiting timetable projects, the message, the
// redirect. A refusal before the backup makes no backup and changes nothing. Once the import is committed
// it has succeeded: a failure of a later step is logged and the user is told the import's result.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app/body_limits.h"
#include "app/app/error_responses.h"
#include "app/app/filters.h"
#include "app/app/request_context.h"
#include "app/app/routes/import_centre_view.h"
#include "app/app/routes/routes.h"
#include "app/core/logging.h"
#include "app/core/value.h"
#include "app/db/query.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/db/workspace_access_error.h"
#include "app/importers/catalogue_state.h"
#include "app/importers/failed_replacement.h"
#include "app/importers/import_validation_error.h"
#include "app/importers/kir_export_reader.h"
#include "app/importers/registry_recognition.h"
#include "app/importers/source_queries.h"
#include "app/importers/timetable_import_recognition.h"
#include "app/importers/upload_storage.h"
#include "app/models/import_catalogue.h"
#include "app/models/kir_columns.h"
#include "app/models/row_mapping.h"
#include "app/services/backups/backups.h"
#include "app/services/imports/kir_import.h"
#include "app/services/imports/source_import.h"
#include "app/services/people/source_context.h"
#include "app/services/setup/setup_state.h"
#include "app/services/timetable/project_upkeep/waiting_workspaces.h"
#include "app/services/timetable/projects/project_settings.h"

namespace dorvas {
namespace {

using nlohmann::json;

// Texts of the import centre and of the wizard's import steps.
constexpr std::string_view kReplacementFailed =
    "Az új fájl feldolgozása nem sikerült. A korábbi adatok változatlanok maradtak.";
constexpr std::string_view kProcessingFailed = "A fájl feldolgozása nem sikerült.";
constexpr std::string_view kImportFailed =
    "Az import nem sikerült. Ellenőrizd, hogy a megfelelő Excel exportot választottad-e, majd próbáld újra.";
constexpr std::string_view kImportFailedInSetup =
    "Az import nem sikerült. Ellenőrizd a kiválasztott Excel fájlt, majd próbáld újra.";
constexpr std::string_view kNoPendingFile =
    "Nem található feltöltött fájl. Válaszd ki újra az Excel exportot.";
constexpr std::string_view kWrongKindPrefix = "A feltöltött fájl inkább ehhez tartozik: ";
constexpr std::string_view kWrongKindSuffix = ". Import nem indult.";
constexpr std::string_view kSourceDeleted = "Az adatforrás törlése sikerült.";
constexpr std::string_view kSourceDeleteFailed =
    "Az adatforrás törlése nem sikerült. A korábbi adatok változatlanok maradtak.";

// Uploads refused before anything is stored. Registry exports are a few megabytes at most; the limit
// keeps a wrongly chosen file (a video, an archive) from filling the uploads folder.
constexpr std::uint64_t kUploadMaxBytes = WORKBOOK_UPLOAD_MAX_BYTES;
constexpr std::string_view kEmptyUploadCode = "empty_upload";
constexpr std::string_view kEmptyUpload = "A kiválasztott fájl üres. Válassza ki újra az Excel exportot.";
constexpr std::string_view kUploadTooLargeCode = "upload_too_large";
constexpr std::string_view kUploadTooLarge = "A kiválasztott fájl túl nagy: legfeljebb 25 MB tölthető fel.";

// The timetable import kinds the datastore page leaves out: the project kinds, and kreta_teachers (shared
// like kreta_employees, but no registry source to list). kreta_employees is also a registry source and stays.
std::vector<std::string_view> hidden_import_kinds() {
  std::vector<std::string_view> kinds(TIMETABLE_PROJECT_IMPORT_TYPES.begin(),
                                      TIMETABLE_PROJECT_IMPORT_TYPES.end());
  kinds.push_back(timetable_import_kinds::KRETA_TEACHERS);
  return kinds;
}

std::shared_ptr<spdlog::logger> import_routes_logger() { return module_logger("imports"); }

bool is_importable(std::string_view key) {
  const std::vector<std::string_view> keys = supported_import_keys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::optional<KirKind> kir_kind_of(std::string_view key) { return parse_kind_key(key); }

// ---- helpers of the routes ----

// `_require_import_workspace`: the school-year write check of an upload, import or deletion.
void require_import_workspace(Session& session) { require_workspace_access(session, AccessIntent::write); }

std::string setup_address(std::string_view key) {
  return "/setup?step=" + std::to_string(_setup_step_for_export(key));
}

bool setup_mode(const Request& request) {
  return request.form_value("return_to").value_or("imports") == "setup";
}

bool replace_flag(const Request& request) { return request.form_value("replace").value_or("") == "1"; }

// "merge" or "replace" as given, else "replace" when the replace flag is set, else none.
std::string chosen_strategy(const Request& request) {
  const std::string given = request.form_value("strategy").value_or("");
  if (given == "merge" || given == "replace") return given;
  return replace_flag(request) ? "replace" : "";
}

// A refusal in the import centre is shown on the card (or the preview) of its source with the name of the
// file it refused; these two settings travel with the one-shot message and are cleared with it.
constexpr std::string_view kMessageCardSetting = "import_last_message_card";
constexpr std::string_view kMessageFileSetting = "import_last_message_file";

void remember_refused_card(Session& session, std::string_view key, std::string_view file_name) {
  _set_setup_setting(session, kMessageCardSetting, key);
  _set_setup_setting(session, kMessageFileSetting, file_name);
}

// The pending file of a key under the name it had on the user's computer.
std::string pending_display_name(Session& session, std::string_view key, const std::string& pending) {
  const std::string name = _get_setup_setting(session, pending_import_name_setting_key(key));
  return name.empty() ? upload_display_name(pending) : name;
}

Response workspace_refusal(std::string_view code, std::string_view key, bool in_setup) {
  if (in_setup) return Response::redirect(with_query_param(setup_address(key), "workspace_error", code));
  return Response::redirect(with_query_param("/imports", "workspace_error", code));
}

const UploadedFile* uploaded_file(const Request& request) {
  for (const UploadedFile& file : request.files)
    if (file.field == "file") return &file;
  return nullptr;
}

// Recognition of an uploaded file for its card: the KIR recognition and its validation, or the preview of
// a generic source, which must recognise exactly this key. File-name rules read the upload's own name.
void check_upload(const std::filesystem::path& path, std::string_view key, std::string_view original_name) {
  if (const auto kind = kir_kind_of(key)) {
    validate_recognition(recognize_export(path, kind), *kind);
    return;
  }
  const ImportPreview preview = preview_import_file(path, key, original_name);
  if (preview.recognized_type != std::optional<std::string>(std::string(key))) {
    throw ImportValidationError(std::string(UNKNOWN_IMPORT_TYPE_MESSAGE),
                                std::string(UNKNOWN_IMPORT_TYPE_CODE));
  }
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// ---- POST /uploads/{export_type} ----

// The answer to a refused or failed upload, after the stored file was removed and the work rolled back.
Response upload_failed(Session& session, std::string_view key, bool in_setup, bool replacing,
                       const Failure& failure, std::string_view file_name) {
  if (failure.kind == FailureKind::workspace_access) return workspace_refusal(failure.code, key, in_setup);
  const bool refused = failure.kind == FailureKind::refused_file;
  if (!refused) {
    import_routes_logger()->error("Unexpected upload validation failure for source type {}: {}", key,
                                  failure.message);
  }
  if (in_setup) {
    _set_setup_setting(session, "setup_last_message",
                       refused ? failure.message : std::string(kProcessingFailed));
    return Response::redirect(
        with_query_param(setup_address(key), "error", refused ? failure.code : "upload"));
  }
  _set_setup_setting(session, "import_last_message",
                     replacing ? std::string(kReplacementFailed)
                               : (refused ? failure.message : std::string(kProcessingFailed)));
  remember_refused_card(session, key, file_name);
  return Response::redirect("/imports");
}

Response upload_export(const Request& request, RequestContext& context) {
  const std::string key = request.path_param("export_type");
  if (!is_importable(key)) return Response::redirect("/imports");
  const bool in_setup = setup_mode(request);
  const bool replacing = replace_flag(request);
  Session& session = context.db();
  std::optional<std::filesystem::path> stored;
  std::string original_name;
  try {
    require_import_workspace(session);
    const UploadedFile* file = uploaded_file(request);
    if (file) original_name = file->filename;
    if (!file || file->size == 0) {
      throw ImportValidationError(std::string(kEmptyUpload), std::string(kEmptyUploadCode));
    }
    if (file->size > kUploadMaxBytes || file->truncated()) {
      throw ImportValidationError(std::string(kUploadTooLarge), std::string(kUploadTooLargeCode));
    }
    std::ifstream stream(file->spool, std::ios::binary);
    stored = save_upload_file(stream, file->filename.empty() ? "export.xlsx" : file->filename);
    check_upload(*stored, key, original_name);
  } catch (...) {
    const Failure failure = current_failure();
    if (stored) remove_quietly(*stored);
    session.rollback();
    if (failure.kind == FailureKind::disk_full) return failure_response(request, &context, failure);
    return upload_failed(session, key, in_setup, replacing, failure, original_name);
  }

  _set_setup_setting(session, pending_import_setting_key(key), stored->string());
  _set_setup_setting(session, pending_import_name_setting_key(key),
                     original_name.empty() ? upload_display_name(stored->string()) : original_name);
  if (in_setup) {
    _set_setup_setting(session, "setup_last_message", "");
    return Response::redirect(with_query_param(setup_address(key), "preview", key));
  }
  std::string target = "/imports?preview=" + key;
  if (const std::string strategy = chosen_strategy(request); !strategy.empty())
    target += "&strategy=" + strategy;
  return Response::redirect(target);
}

// ---- POST /imports/{export_type}/import ----

// The counts of an import's summary; a count the import does not report stays unset and falls back to
// the batch.
struct SummaryCounts {
  std::optional<std::int64_t> new_count, updated, unchanged, retained, invalid, row_count;
};

SummaryCounts summary_counts(const SourceImportSummary& summary) {
  return {summary.new_count, summary.updated, summary.unchanged,
          summary.retained,  summary.invalid, summary.row_count};
}

SummaryCounts summary_counts(const KirImportSummary& summary) {
  return {summary.new_count, summary.updated, summary.unchanged,
          std::nullopt,      summary.invalid, summary.row_count};
}

// `_import_result_message`.
std::string import_result_message(std::string_view key, const ImportBatch& batch, const SummaryCounts& counts,
                                  bool replacing, bool merging) {
  if (!status_begins_with_import(batch.status)) {
    return std::string(replacing ? kReplacementFailed : kProcessingFailed);
  }
  const auto number = [](std::optional<std::int64_t> value, std::int64_t fallback) {
    return std::to_string(value.value_or(fallback));
  };
  const std::int64_t invalid_fallback =
      batch.skipped_count ? batch.skipped_count : (batch.error_count ? batch.error_count : 0);
  const std::int64_t rows_fallback = batch.row_count ? batch.row_count : batch.imported_count;
  const std::string name = source_key_label(key);
  const std::string rows = number(counts.row_count, rows_fallback);
  const std::string fresh = number(counts.new_count, batch.imported_count);
  const std::string updated = number(counts.updated, 0);
  const std::string unchanged = number(counts.unchanged, 0);
  const std::string invalid = number(counts.invalid, invalid_fallback);
  if (merging) {
    return "Adatbővítés kész: " + name + ", " + rows + " feldolgozott sor. Új: " + fresh +
           " · Módosult: " + updated + " · Változatlan: " + unchanged +
           " · Korábbról megtartva: " + number(counts.retained, 0) + " · Hibás: " + invalid;
  }
  return "Import sikeres: " + name + ", " + rows + " sor. Új: " + fresh + " · Frissítve: " + updated +
         " · Változatlan: " + unchanged + " · Hibás: " + invalid;
}

// Whether the active timetable project of the selected year is usable ("ready"). Read-only: the setting
// active_timetable_workspace_id:{year} and that project's row.
bool active_timetable_project_ready(Session& session) {
  const std::optional<std::int64_t> id =
      parse_whole_number(get_setting(session, active_workspace_key(session)));
  if (!id) return false;
  const std::optional<Row> row = session.get(require_table("timetable_workspaces"), Value(*id));
  return row && from_row<TimetableWorkspace>(row->values()).status == "ready";
}

// The steps after the import's commit. The import has succeeded whatever happens here: a failure is
// logged and the answer is the import's own.
std::size_t after_commit(Session& session, std::string_view key) {
  if (kir_kind_of(key)) {
    try {
      mark_import_completed(session, key);
    } catch (const std::exception& error) {
      session.rollback();
      import_routes_logger()->error(
          "Imported source succeeded, but marking the import completed failed for {}: {}", key, error.what());
    }
  }
  try {
    return resume_waiting_workspaces(session).size();
  } catch (const std::exception& error) {
    session.rollback();
    import_routes_logger()->error(
        "Imported source succeeded, but waiting timetable resumption failed for {}: {}", key, error.what());
    return 0;
  }
}

struct ImportDone {
  ImportBatch batch;
  SummaryCounts counts;
};

// The answer to a refused or failed import, after the work was rolled back: the table of the import
// road. `pending` is the file of the attempt ("" when the road ended before it was known).
Response import_failed(Session& session, std::string_view key, bool in_setup, bool replacing,
                       const std::string& pending, const Failure& failure) {
  if (failure.kind == FailureKind::workspace_access) return workspace_refusal(failure.code, key, in_setup);
  if (replacing && !pending.empty()) {
    record_failed_replacement(session, key, pending);
    try {
      name_batches_after_upload(session, pending, pending_display_name(session, key, pending));
      session.commit();
    } catch (const std::exception& error) {
      session.rollback();
      import_routes_logger()->error("The failed replacement of {} keeps its stored name: {}", key,
                                    error.what());
    }
  }
  const std::string preview = setup_address(key) + "&preview=" + std::string(key);
  if (failure.kind == FailureKind::refused_file) {
    if (in_setup) {
      _set_setup_setting(session, "setup_last_message", failure.message);
      return Response::redirect(preview + "&error=" + failure.code);
    }
    _set_setup_setting(session, "import_last_message",
                       replacing ? std::string(kReplacementFailed) : failure.message);
    remember_refused_card(session, key, pending_display_name(session, key, pending));
    if (replacing) return Response::redirect("/imports");
    return Response::redirect("/imports?preview=" + std::string(key) + "&error=" + failure.code);
  }
  import_routes_logger()->error("Unexpected import failure for source type {}: {}", key, failure.message);
  if (in_setup) {
    _set_setup_setting(session, "setup_last_message", kImportFailedInSetup);
    return Response::redirect(preview + "&error=import");
  }
  _set_setup_setting(session, "import_last_message", replacing ? kReplacementFailed : kImportFailed);
  remember_refused_card(session, key, pending_display_name(session, key, pending));
  return Response::redirect("/imports?preview=" + std::string(key));
}

Response import_export(const Request& request, RequestContext& context) {
  const std::string key = request.path_param("export_type");
  const bool in_setup = setup_mode(request);
  const bool replacing = replace_flag(request);
  const std::string strategy = chosen_strategy(request);
  const bool merging = strategy == "merge";
  Session& session = context.db();
  try {
    require_import_workspace(session);
  } catch (...) {
    session.rollback();
    return import_failed(session, key, in_setup, replacing, "", current_failure());
  }

  const std::string pending = _get_setup_setting(session, pending_import_setting_key(key));
  std::error_code exists_error;
  if (pending.empty() || !std::filesystem::is_regular_file(pending, exists_error)) {
    if (in_setup) {
      _set_setup_setting(session, "setup_last_message", kNoPendingFile);
      return Response::redirect(with_query_param(setup_address(key), "error", "missing-file"));
    }
    return Response::redirect("/imports");
  }
  const std::filesystem::path path(pending);
  const std::optional<KirKind> kind = kir_kind_of(key);
  const std::string upload_name = pending_display_name(session, key, pending);

  std::optional<ImportDone> done;
  try {
    // Re-check and pre-flight: a file that would be refused is refused before the backup. A KIR file is
    // read once: the import takes the rows the pre-flight prepared.
    std::optional<KirPreparedImport> prepared;
    if (kind) {
      KirExportReading reading(path, kind);
      validate_recognition(reading.recognition(), *kind);
      prepared = prepare_kir_import(std::move(reading), *kind);
    } else {
      const RegistryRecognition recognition = recognize_registry_import(path, key, upload_name);
      if (recognition.recognized_type && *recognition.recognized_type != key) {
        throw ImportValidationError(
            std::string(kWrongKindPrefix) + recognition.recognized_label + std::string(kWrongKindSuffix),
            std::string(WRONG_IMPORT_TYPE_CODE));
      }
    }
    create_backup(std::string(backup_reason::BEFORE_IMPORT) + source_key_label(key), &session);
    if (kind) {
      KirImportResult result = import_kir_export(session, *prepared, Commit::no,
                                                 strategy == "replace" ? Replace::yes : Replace::no);
      prepared.reset();
      // The run is listed and told under the name the user's file had, not the stamped stored one.
      name_batches_after_upload(session, path, upload_name);
      result.batch.filename = upload_name;
      session.commit();
      done = ImportDone{std::move(result.batch), summary_counts(result.dorvas_import_summary)};
    } else {
      SourceImportResult result = import_generic_source(session, path, key, Commit::no,
                                                        merging ? Merge::yes : Merge::no, upload_name);
      session.commit();
      done = ImportDone{std::move(result.batch), summary_counts(result.dorvas_import_summary)};
    }
  } catch (...) {
    const Failure failure = current_failure();
    session.rollback();
    // The backup before the import or the import's own writes found no room: said as such.
    if (failure.kind == FailureKind::disk_full) return failure_response(request, &context, failure);
    return import_failed(session, key, in_setup, replacing, pending, failure);
  }

  const std::size_t resumed = after_commit(session, key);
  try {
    if (in_setup) {
      _set_setup_setting(session, "setup_last_message", "");
      _set_setup_setting(session, setup_keys::SETUP_LAST_IMPORT, key);
    } else {
      _set_setup_setting(
          session, "import_last_message",
          import_result_message(key, done->batch, done->counts, strategy == "replace", merging));
    }
    if (!in_setup && key == "kreta_employees" && resumed > 0 && active_timetable_project_ready(session)) {
      return Response::redirect("/timetable/editor?workspace_initialized=1");
    }
  } catch (const std::exception& error) {
    session.rollback();
    import_routes_logger()->error(
        "Imported source succeeded, but its result message could not be stored for {}: {}", key,
        error.what());
  }
  if (in_setup) return Response::redirect(key == "student" ? "/setup?step=5" : "/setup?step=6");
  return Response::redirect("/imports");
}

// ---- POST /imports/{export_type}/delete ----

Response delete_import_source(const Request& request, RequestContext& context) {
  const std::string key = request.path_param("export_type");
  const ImportCard* card = import_card(key);
  if (!is_importable(key) || !card) return Response::redirect("/imports");
  Session& session = context.db();
  try {
    require_import_workspace(session);
    create_backup(std::string(backup_reason::BEFORE_SOURCE_DELETE) + source_key_label(key), &session);
    delete_global_source(session, key, Commit::no);
    // Pages that need a finished setup lead to the wizard again.
    if (kir_kind_of(key)) write_setting(session, "setup_completed", "false");
    session.commit();
  } catch (...) {
    const Failure failure = current_failure();
    session.rollback();
    if (failure.kind == FailureKind::workspace_access) return workspace_refusal(failure.code, key, false);
    if (failure.kind == FailureKind::disk_full) return failure_response(request, &context, failure);
    import_routes_logger()->error("Unexpected global source deletion failure for {}: {}", key,
                                  failure.message);
    _set_setup_setting(session, "import_last_message", kSourceDeleteFailed);
    return Response::redirect("/imports");
  }
  _set_setup_setting(session, "import_last_message", kSourceDeleted);
  return Response::redirect("/imports");
}

// ---- GET /imports ----

Response imports(const Request& request, RequestContext& context) {
  Session& session = context.db();
  const std::string strategy = request.query_param("strategy").value_or("");
  const bool replace_mode = strategy == "replace" || request.query_param("replace").value_or("") == "1";
  const std::string preview_type = request.query_param("preview").value_or("");

  json preview_data = nullptr;
  std::string preview_message;
  if (is_importable(preview_type)) {
    const std::string pending = _get_setup_setting(session, pending_import_setting_key(preview_type));
    std::error_code error;
    if (!pending.empty() && std::filesystem::is_regular_file(pending, error)) {
      try {
        const std::string upload_name = pending_display_name(session, preview_type, pending);
        preview_data = import_preview_view(preview_import_file(pending, preview_type, upload_name));
        preview_data["filename"] = upload_name;
        preview_data["key"] = preview_type;
        preview_data["source_label"] = source_key_label(preview_type);
        preview_data["is_kir"] = kir_kind_of(preview_type).has_value();
      } catch (...) {
        // The page shows without a preview, and says why.
        const Failure failure = current_failure();
        if (failure.kind == FailureKind::workspace_access) throw;
        if (failure.kind == FailureKind::refused_file) {
          preview_message = failure.message;
        } else {
          import_routes_logger()->error("Preview of the pending {} file failed: {}", preview_type,
                                        failure.message);
          preview_message = std::string(kProcessingFailed);
        }
      }
    }
  }

  std::string message = _get_setup_setting(session, "import_last_message");
  std::string message_card;
  std::string message_file;
  if (!message.empty()) {
    message_card = _get_setup_setting(session, kMessageCardSetting);
    message_file = _get_setup_setting(session, kMessageFileSetting);
    _set_setup_setting(session, "import_last_message", "");
    _set_setup_setting(session, kMessageCardSetting, "");
    _set_setup_setting(session, kMessageFileSetting, "");
  } else {
    message = preview_message;
  }
  const bool message_is_failure = !message.empty() && !message.starts_with("Import sikeres") &&
                                  !message.starts_with("Adatbővítés kész") && message != kSourceDeleted;

  json import_groups = import_center_groups_view(session, preview_type);
  // A refusal goes where the user acted: the preview of its source when that is shown, else its card.
  if (message_is_failure && !message_card.empty()) {
    const json card_message = {{"text", message}, {"file", message_file}};
    json* target = nullptr;
    if (preview_data.is_object() && preview_type == message_card) target = &preview_data;
    for (json& group : import_groups) {
      for (json& card : group["cards"]) {
        if (!target && card.value("key", "") == message_card) target = &card;
      }
    }
    if (target) {
      (*target)["card_message"] = card_message;
      message.clear();
    }
  }

  const std::string error = request.query_param("error").value_or("");
  json extra = {{"cards", kir_cards_view(session)},
                {"future_cards", future_cards_view()},
                {"preview_type", preview_type},
                {"preview_data", preview_data},
                {"replace_mode", replace_mode},
                {"import_strategy", strategy},
                {"strategy_merge", strategy == "merge"},
                {"latest_student", import_batch_view(latest_batch(session, "student"))},
                {"latest_employee", import_batch_view(latest_batch(session, "employee"))},
                {"import_groups", std::move(import_groups)},
                {"registry_summary", registry_summary_view(session)},
                {"message", message},
                {"message_is_failure", message_is_failure},
                {"error", error},
                {"hide_page_actions", true},
                {"upload_max_bytes", kUploadMaxBytes},
                {"page_scripts", json::array({{{"src", "js/imports.js"}}})}};
  return context.page(request, "import_center.html", "imports", "Importközpont", extra);
}

// ---- GET /datastore ----

// The headline counts the datastore page shows.
Response datastore(const Request& request, RequestContext& context) {
  Session& session = context.db();
  if (_require_setup(session)) return Response::redirect("/setup");
  std::vector<Value> excluded;
  for (const std::string_view kind : hidden_import_kinds()) excluded.emplace_back(std::string(kind));
  Query query(require_table("import_batches"));
  query.where(_global_school_year_scope(session, require_table("import_batches")))
      .where_null("workspace_id")
      .where(Condition::not_in("export_type", excluded))
      .order_by("created_at", Direction::desc)
      .order_by("id", Direction::desc)
      .limit(8);
  json batches = json::array();
  for (const Row& row : session.select(query))
    batches.push_back(import_batch_view(from_row<ImportBatch>(row.values())));
  json extra = {{"counts", dashboard_counts_view(dashboard_counts(session))},
                {"batches", batches},
                {"has_batches", !batches.empty()}};
  return context.page(request, "datastore.html", "datastore", "Adattár", extra);
}

}  // namespace

void register_import_routes(RouteTable& table) {
  table.add(Method::post, "/uploads/{export_type}", upload_export);
  table.add(Method::post, "/imports/{export_type}/import", import_export);
  table.add(Method::post, "/imports/{export_type}/delete", delete_import_source);
  table.add(Method::get, "/imports", imports);
  table.add(Method::get, "/datastore", datastore);
}

}  // namespace dorvas
