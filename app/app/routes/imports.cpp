// The import centre: uploading a source file, the page with the preview of the pending file, the import of
// the pending file, the deletion of a source, and the datastore page. The setup wizard posts to the same
// upload and import routes with return_to=setup and gets its own redirects and messages.
//
// Every POST answers 303. Messages that must survive the redirect live in settings written through the
// setup-workflow store (the selected school year's own value mirrored into the global one): the import
// centre's `import_last_message` is shown once and cleared, the wizard's `setup_last_message` is cleared by
// its next successful step. `pending_{key}_path` names the last accepted upload of a key.
//
// The import road, in order: the school-year write check, the pending file, the re-check of the file
// (recognition; for the KIR exports also the pre-flight of every row), the automatic backup, the import,
// the commit, the completion mark, the resumption of waiting timetable projects, the message, the
// redirect. A refusal before the backup makes no backup and changes nothing. Once the import is committed
// it has succeeded: a failure of a later step is logged and the user is told the import's result.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app/body_limits.h"
#include "app/app/filters.h"
#include "app/app/request_context.h"
#include "app/app/routes/routes.h"
#include "app/core/logging.h"
#include "app/core/value.h"
#include "app/db/query.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/db/workspace_access_error.h"
#include "app/importers/import_validation_error.h"
#include "app/importers/kir_columns.h"
#include "app/importers/kir_export_reader.h"
#include "app/importers/kir_import.h"
#include "app/importers/source_import.h"
#include "app/importers/upload_storage.h"
#include "app/models/row_mapping.h"
#include "app/services/backups/backups.h"
#include "app/services/import_registry/catalogue_state.h"
#include "app/services/import_registry/import_catalogue.h"
#include "app/services/import_registry/registry_recognition.h"
#include "app/services/import_registry/source_queries.h"
#include "app/services/people/source_context.h"
#include "app/services/setup/setup_state.h"
#include "app/services/timetable/waiting_workspaces.h"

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
constexpr std::string_view kFailedBatchStatus = "Feldolgozás sikertelen";

// Uploads refused before anything is stored. Registry exports are a few megabytes at most; the limit
// keeps a wrongly chosen file (a video, an archive) from filling the uploads folder.
constexpr std::uint64_t kUploadMaxBytes = WORKBOOK_UPLOAD_MAX_BYTES;
constexpr std::string_view kEmptyUploadCode = "empty_upload";
constexpr std::string_view kEmptyUpload = "A kiválasztott fájl üres. Válaszd ki újra az Excel exportot.";
constexpr std::string_view kUploadTooLargeCode = "upload_too_large";
constexpr std::string_view kUploadTooLarge = "A kiválasztott fájl túl nagy: legfeljebb 25 MB tölthető fel.";

// The web address of the registry's personal-records service in the KIR cards' download hints.
constexpr std::string_view kKirAddressSetting = "kir_personal_records_url";
constexpr std::string_view kKirAddressDefault = "https://www.kir.hu/";

// The timetable import kinds whose batches belong to one timetable project (every timetable kind but
// kreta_employees, which is also a registry source); the datastore page leaves them out.
constexpr std::array<std::string_view, 7> kProjectImportKinds = {
    "ttf",          "existing_timetable", "kreta_teachers", "kreta_classes",
    "kreta_groups", "kreta_subjects",     "kreta_rooms"};

const TableDef& table_named(std::string_view name) { return *find_table(name); }

std::shared_ptr<spdlog::logger> logger() { return module_logger("imports"); }

bool is_importable(std::string_view key) {
  const std::vector<std::string_view> keys = supported_import_keys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::optional<KirKind> kir_kind_of(std::string_view key) { return parse_kind_key(key); }

// ---- helpers of the routes ----

// `_require_import_workspace`: the school-year write check of an upload, import or deletion.
void require_import_workspace(Session& session) { require_workspace_access(session, AccessIntent::write); }

std::string source_label(std::string_view key) { return _source_label(Value(std::string(key))); }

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

Response workspace_refusal(const WorkspaceAccessError& error, std::string_view key, bool in_setup) {
  if (in_setup)
    return Response::redirect(with_query_param(setup_address(key), "workspace_error", error.code()));
  return Response::redirect(with_query_param("/imports", "workspace_error", error.code()));
}

const UploadedFile* uploaded_file(const Request& request) {
  for (const UploadedFile& file : request.files)
    if (file.field == "file") return &file;
  return nullptr;
}

// Recognition of an uploaded file for its card: the KIR recognition and its validation, or the preview of
// a generic source, which must recognise exactly this key.
void check_upload(const std::filesystem::path& path, std::string_view key) {
  if (const auto kind = kir_kind_of(key)) {
    validate_recognition(recognize_export(path, kind), *kind);
    return;
  }
  const ImportPreview preview = preview_import_file(path, key);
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

Response upload_export(const Request& request, RequestContext& context) {
  const std::string key = request.path_param("export_type");
  if (!is_importable(key)) return Response::redirect("/imports");
  const bool in_setup = setup_mode(request);
  const bool replacing = replace_flag(request);
  Session& session = context.db();
  try {
    require_import_workspace(session);
  } catch (const WorkspaceAccessError& error) {
    session.rollback();
    return workspace_refusal(error, key, in_setup);
  }

  std::optional<std::filesystem::path> stored;
  try {
    const UploadedFile* file = uploaded_file(request);
    if (!file || file->size == 0) {
      throw ImportValidationError(std::string(kEmptyUpload), std::string(kEmptyUploadCode));
    }
    if (file->size > kUploadMaxBytes || file->truncated()) {
      throw ImportValidationError(std::string(kUploadTooLarge), std::string(kUploadTooLargeCode));
    }
    std::ifstream stream(file->spool, std::ios::binary);
    stored = save_upload_file(stream, file->filename.empty() ? "export.xlsx" : file->filename);
    check_upload(*stored, key);
  } catch (const ImportValidationError& error) {
    if (stored) remove_quietly(*stored);
    session.rollback();
    if (in_setup) {
      _set_setup_setting(session, "setup_last_message", _import_validation_message(error));
      return Response::redirect(with_query_param(setup_address(key), "error", error.code()));
    }
    _set_setup_setting(session, "import_last_message",
                       replacing ? std::string(kReplacementFailed) : _import_validation_message(error));
    return Response::redirect("/imports");
  } catch (const std::exception& error) {
    if (stored) remove_quietly(*stored);
    session.rollback();
    logger()->error("Unexpected upload validation failure for source type {}: {}", key, error.what());
    if (in_setup) {
      _set_setup_setting(session, "setup_last_message", kProcessingFailed);
      return Response::redirect(with_query_param(setup_address(key), "error", "upload"));
    }
    _set_setup_setting(session, "import_last_message", replacing ? kReplacementFailed : kProcessingFailed);
    return Response::redirect("/imports");
  }

  _set_setup_setting(session, pending_import_setting_key(key), stored->string());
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
  const std::string name = source_label(key);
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

// The failed-replacement batch: recorded after the rollback so the card shows the failed attempt while
// the earlier import stays active.
void record_failed_replacement(Session& session, std::string_view key, const std::string& pending) {
  try {
    ImportBatch batch;
    batch.export_type = std::string(key);
    const std::string name = std::filesystem::path(pending).filename().string();
    batch.filename = name.empty() ? "export.xlsx" : name;
    batch.original_path = pending;
    batch.stored_path = pending;
    std::error_code error;
    const auto size = std::filesystem::file_size(pending, error);
    batch.file_size = error ? 0 : static_cast<std::int64_t>(size);
    batch.row_count = 0;
    batch.error_count = 1;
    batch.status = std::string(kFailedBatchStatus);
    ColumnValues values = to_insert_values(batch);
    // The school year is the session's to stamp.
    std::erase_if(values, [](const auto& column) { return column.first == "school_year_workspace_id"; });
    session.insert(table_named("import_batches"), values);
    session.commit();
  } catch (const std::exception& error) {
    session.rollback();
    logger()->error("Failed replacement attempt could not be recorded for {}: {}", key, error.what());
  }
}

// Whether the active timetable project of the selected year is usable ("ready"). Read-only: the setting
// active_timetable_workspace_id:{year} and that project's row.
bool active_timetable_project_ready(Session& session) {
  const std::optional<std::int64_t> year = selected_workspace_id(session);
  const std::string key = "active_timetable_workspace_id" + (year ? ":" + std::to_string(*year) : "");
  const std::optional<std::int64_t> id = parse_whole_number(get_setting(session, key));
  if (!id) return false;
  const std::optional<Row> row = session.get(table_named("timetable_workspaces"), Value(*id));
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
      logger()->error("Imported source succeeded, but marking the import completed failed for {}: {}", key,
                      error.what());
    }
  }
  try {
    return resume_waiting_workspaces(session).size();
  } catch (const std::exception& error) {
    session.rollback();
    logger()->error("Imported source succeeded, but waiting timetable resumption failed for {}: {}", key,
                    error.what());
    return 0;
  }
}

struct ImportDone {
  ImportBatch batch;
  SummaryCounts counts;
};

Response import_export(const Request& request, RequestContext& context) {
  const std::string key = request.path_param("export_type");
  const bool in_setup = setup_mode(request);
  const bool replacing = replace_flag(request);
  const std::string strategy = chosen_strategy(request);
  const bool merging = strategy == "merge";
  Session& session = context.db();
  try {
    require_import_workspace(session);
  } catch (const WorkspaceAccessError& error) {
    session.rollback();
    return workspace_refusal(error, key, in_setup);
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

  std::optional<ImportDone> done;
  try {
    // Re-check and pre-flight: a file that would be refused is refused before the backup.
    if (kind) {
      validate_recognition(recognize_export(path, kind), *kind);
      validate_kir_import_authorization(session, path, *kind);
    } else {
      const RegistryRecognition recognition = recognize_registry_import(path, key);
      if (recognition.recognized_type && *recognition.recognized_type != key) {
        throw ImportValidationError(
            std::string(kWrongKindPrefix) + recognition.recognized_label + std::string(kWrongKindSuffix),
            std::string(WRONG_IMPORT_TYPE_CODE));
      }
    }
    create_backup(std::string(backup_reason::BEFORE_IMPORT) + source_label(key), &session);
    if (kind) {
      KirImportResult result = import_kir_export(session, path, *kind, Commit::no,
                                                 strategy == "replace" ? Replace::yes : Replace::no);
      session.commit();
      done = ImportDone{std::move(result.batch), summary_counts(result.dorvas_import_summary)};
    } else {
      SourceImportResult result =
          import_generic_source(session, path, key, Commit::no, merging ? Merge::yes : Merge::no);
      session.commit();
      done = ImportDone{std::move(result.batch), summary_counts(result.dorvas_import_summary)};
    }
  } catch (const ImportValidationError& error) {
    session.rollback();
    if (replacing) record_failed_replacement(session, key, pending);
    if (in_setup) {
      _set_setup_setting(session, "setup_last_message", _import_validation_message(error));
      return Response::redirect(setup_address(key) + "&preview=" + key + "&error=" + error.code());
    }
    _set_setup_setting(session, "import_last_message",
                       replacing ? std::string(kReplacementFailed) : _import_validation_message(error));
    if (replacing) return Response::redirect("/imports");
    return Response::redirect("/imports?preview=" + key + "&error=" + error.code());
  } catch (const WorkspaceAccessError& error) {
    session.rollback();
    return workspace_refusal(error, key, in_setup);
  } catch (const std::exception& error) {
    session.rollback();
    if (replacing) record_failed_replacement(session, key, pending);
    logger()->error("Unexpected import failure for source type {}: {}", key, error.what());
    if (in_setup) {
      _set_setup_setting(session, "setup_last_message", kImportFailedInSetup);
      return Response::redirect(setup_address(key) + "&preview=" + key + "&error=import");
    }
    _set_setup_setting(session, "import_last_message", replacing ? kReplacementFailed : kImportFailed);
    return Response::redirect("/imports?preview=" + key);
  }

  const std::size_t resumed = after_commit(session, key);
  try {
    if (in_setup) {
      _set_setup_setting(session, "setup_last_message", "");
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
    logger()->error("Imported source succeeded, but its result message could not be stored for {}: {}", key,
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
    create_backup(std::string(backup_reason::BEFORE_SOURCE_DELETE) + source_label(key), &session);
    delete_global_source(session, key, Commit::no);
    // Pages that need a finished setup lead to the wizard again.
    if (kir_kind_of(key)) write_setting(session, "setup_completed", "false");
    session.commit();
  } catch (const WorkspaceAccessError& error) {
    session.rollback();
    return Response::redirect(with_query_param("/imports", "workspace_error", error.code()));
  } catch (const std::exception& error) {
    session.rollback();
    logger()->error("Unexpected global source deletion failure for {}: {}", key, error.what());
    _set_setup_setting(session, "import_last_message", kSourceDeleteFailed);
    return Response::redirect("/imports");
  }
  _set_setup_setting(session, "import_last_message", kSourceDeleted);
  return Response::redirect("/imports");
}

// ---- GET /imports ----

std::string display_datetime(const std::optional<DateTime>& value) {
  return value ? _format_datetime(Value(*value)) : std::string();
}

json batch_view(const std::optional<ImportBatch>& batch) {
  if (!batch) return nullptr;
  return {{"id", batch->id},
          {"export_type", batch->export_type},
          {"source_label", source_label(batch->export_type)},
          {"filename", batch->filename},
          {"status", batch->status},
          {"is_success", is_successful_import(*batch)},
          {"row_count", batch->row_count},
          {"imported_count", batch->imported_count},
          {"skipped_count", batch->skipped_count},
          {"warning_count", batch->warning_count},
          {"error_count", batch->error_count},
          {"created_at", display_datetime(batch->created_at)}};
}

json text_list(std::span<const std::string_view> texts) {
  json list = json::array();
  for (const std::string_view text : texts) list.push_back(text);
  return list;
}

struct Importance {
  std::string_view type;
  std::string label;
};

// Lower-cased importance: "telez" (kötelező) is required, "opcion" optional, anything else recommended.
Importance importance_of(std::string_view importance) {
  std::string lowered(importance);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lowered.find("telez") != std::string::npos) return {"required", "Kötelező"};
  if (lowered.find("opcion") != std::string::npos) return {"optional", "Opcionális"};
  return {"recommended", importance.empty() ? std::string("Ajánlott") : std::string(importance)};
}

struct PlacedCard {
  const ImportCardState* state;
  std::size_t source_order;
  Importance importance;
};

// `_order_import_cards` for the open list: required 0, recommended 1, a failed latest attempt 2 whatever
// the importance, all others 3; then the position in the group.
int open_card_priority(const PlacedCard& card) {
  if (card.state->has_error) return 2;
  if (card.importance.type == "required") return 0;
  if (card.importance.type == "recommended") return 1;
  return 3;
}

json card_view(const PlacedCard& placed, std::string_view preview_type) {
  const ImportCardState& state = *placed.state;
  const ImportCard& card = *state.card;
  return {{"key", card.key},
          {"name", card.name},
          {"group", card.group},
          {"importance", card.importance},
          {"importance_type", placed.importance.type},
          {"importance_label", placed.importance.label},
          {"source_order", placed.source_order},
          {"implemented", card.implemented},
          {"is_kir", kir_kind_of(card.key).has_value()},
          {"modules", text_list(card.modules)},
          {"fields", text_list(card.fields)},
          {"checks", text_list(card.checks)},
          {"download", card.download},
          {"usage", card.usage},
          {"batch", batch_view(state.batch)},
          {"latest_attempt", batch_view(state.latest_attempt)},
          {"has_active_source", state.active_source.has_value()},
          {"can_delete", state.active_source.has_value() || state.latest_attempt.has_value()},
          {"current_status", state.current_status},
          {"last_import_at", display_datetime(state.last_import_at)},
          {"imported_count", state.imported_count},
          {"row_count", state.row_count},
          {"is_done", state.is_done},
          {"has_error", state.has_error},
          {"is_previewed", card.key == preview_type}};
}

// `_import_center_groups`.
json import_center_groups(Session& session, std::string_view preview_type) {
  json groups = json::array();
  for (const ImportGroupState& group : registry_groups(session)) {
    std::vector<PlacedCard> open;
    std::vector<PlacedCard> done;
    std::size_t order = 0;
    for (const ImportCardState& state : group.cards) {
      if (!state.card->implemented) continue;
      PlacedCard placed{&state, order++, importance_of(state.card->importance)};
      (state.is_done ? done : open).push_back(placed);
    }
    if (open.empty() && done.empty()) continue;
    std::stable_sort(open.begin(), open.end(), [](const PlacedCard& a, const PlacedCard& b) {
      const int pa = open_card_priority(a);
      const int pb = open_card_priority(b);
      return pa != pb ? pa < pb : a.source_order < b.source_order;
    });
    json todo = json::array();
    json uploaded = json::array();
    for (const PlacedCard& card : open) todo.push_back(card_view(card, preview_type));
    for (const PlacedCard& card : done) uploaded.push_back(card_view(card, preview_type));
    json cards = todo;
    for (const json& card : uploaded) cards.push_back(card);
    groups.push_back({{"name", group.name},
                      {"description", group.description},
                      {"cards", cards},
                      {"todo_cards", todo},
                      {"uploaded_cards", uploaded},
                      {"future_cards", json::array()},
                      {"has_todo", !todo.empty()},
                      {"has_uploaded", !uploaded.empty()},
                      {"collapsed", false}});
  }
  return groups;
}

std::string cell_text(const Value& value) { return _field_value(value); }

json preview_view(const ImportPreview& preview) {
  // The first rows as a table: the keys in their first order of appearance as the header.
  std::vector<std::string> headers;
  for (const SheetRow& row : preview.first_rows)
    for (std::size_t i = 0; i < row.size(); ++i)
      if (std::find(headers.begin(), headers.end(), row.key(i)) == headers.end())
        headers.push_back(row.key(i));
  json rows = json::array();
  for (const SheetRow& row : preview.first_rows) {
    json cells = json::array();
    for (const std::string& header : headers) {
      const Value* value = row.find(header);
      cells.push_back(value ? cell_text(*value) : std::string());
    }
    rows.push_back({{"cells", cells}});
  }
  json view = {{"filename", preview.filename},
               {"stored_path", preview.stored_path},
               {"recognized_export_type", preview.recognized_export_type},
               {"recognized_type", preview.recognized_type ? json(*preview.recognized_type) : json(nullptr)},
               {"number_of_sheets", preview.number_of_sheets},
               {"sheet_names", preview.sheet_names},
               {"number_of_columns", preview.number_of_columns},
               {"number_of_rows", preview.number_of_rows},
               {"first_rows", {{"headers", headers}, {"rows", rows}}},
               {"has_first_rows", !rows.empty()},
               {"import_status", preview.import_status},
               {"is_importable", preview.import_status == RECOGNITION_IMPORTABLE},
               {"matched_columns", preview.matched_columns},
               {"header_row", preview.header_row},
               {"sheet_name", preview.sheet_name},
               {"columns", preview.columns}};
  if (preview.kir) {
    view["kir"] = {{"matched_required_headers", preview.kir->matched_required_headers},
                   {"missing_required_headers", preview.kir->missing_required_headers},
                   {"has_missing_required", !preview.kir->missing_required_headers.empty()},
                   {"detected_om_identifier", preview.kir->detected_om_identifier.value_or("")},
                   {"detected_site_identifier", preview.kir->detected_site_identifier.value_or("")}};
  } else {
    view["kir"] = nullptr;
  }
  return view;
}

json kir_cards(Session& session) {
  const std::string address = get_setting(session, kKirAddressSetting, kKirAddressDefault);
  const std::string prefix = "KIR személyi nyilvántartó: " + address +
                             " → Exportok → Exportálás aktuális vagy korábbi állapot szerint. ";
  return json::array(
      {{{"key", "student"},
        {"name", "KIR tanuló export"},
        {"badge", "Kötelező"},
        {"download", prefix + "Innen töltsd le a tanulói aktuális teljes Excel exportot."},
        {"usage",
         "Alap tanulói lista, KIR-STAT előkészítés, SNI/BTMN érintettségi listák és adatminőségi "
         "ellenőrzések."}},
       {{"key", "employee"},
        {"name", "KIR alkalmazott/pedagógus export"},
        {"badge", "Kötelező"},
        {"download", prefix + "Innen töltsd le az alkalmazotti/pedagógus aktuális teljes Excel exportot."},
        {"usage", "Alkalmazotti lista, munkaügyi bontások, vezetői adatok és adatminőségi ellenőrzések."}}});
}

json future_cards() {
  json cards = json::array();
  const std::array<std::pair<std::string_view, std::string_view>, 5> entries = {{
      {"KRÉTA KirStatTeljesExport", "Ajánlott később"},
      {"KRÉTA Osztályba járó tanulók", "Ajánlott később"},
      {"KRÉTA Csoportba járó tanulók", "Ajánlott később"},
      {"KRÉTA alkalmazott munkaügyi adatok", "Ajánlott később"},
      {"Órarend modul: osztályok, csoportok, alkalmazottak, tantárgyak, termek, TTF",
       "Elérhető az Órarend menüben"},
  }};
  for (const auto& [title, note] : entries) cards.push_back({{"title", title}, {"note", note}});
  return cards;
}

// The registry counts of the school year; the has_ flag because the templates cannot tell 0 from another
// number.
json registry_summary(Session& session) {
  const RegistrySummary summary = import_registry_summary(session);
  return {{"sources", summary.sources},
          {"records", summary.records},
          {"field_values", summary.field_values},
          {"field_conflicts", summary.field_conflicts},
          {"has_field_conflicts", summary.field_conflicts > 0}};
}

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
        preview_data = preview_view(preview_import_file(pending, preview_type));
        preview_data["key"] = preview_type;
        preview_data["source_label"] = source_label(preview_type);
        preview_data["is_kir"] = kir_kind_of(preview_type).has_value();
      } catch (const ImportValidationError& refusal) {
        preview_message = _import_validation_message(refusal);
      } catch (const std::exception& failure) {
        logger()->error("Preview of the pending {} file failed: {}", preview_type, failure.what());
        preview_message = std::string(kProcessingFailed);
      }
    }
  }

  std::string message = _get_setup_setting(session, "import_last_message");
  if (!message.empty()) {
    _set_setup_setting(session, "import_last_message", "");
  } else {
    message = preview_message;
  }

  const std::string error = request.query_param("error").value_or("");
  json extra = {
      {"cards", kir_cards(session)},
      {"future_cards", future_cards()},
      {"preview_type", preview_type},
      {"preview_data", preview_data},
      {"replace_mode", replace_mode},
      {"import_strategy", strategy},
      {"strategy_merge", strategy == "merge"},
      {"latest_student", batch_view(latest_batch(session, "student"))},
      {"latest_employee", batch_view(latest_batch(session, "employee"))},
      {"import_groups", import_center_groups(session, preview_type)},
      {"registry_summary", registry_summary(session)},
      {"message", message},
      {"message_is_failure", !message.empty() && !message.starts_with("Import sikeres") &&
                                 !message.starts_with("Adatbővítés kész") && message != kSourceDeleted},
      {"error", error},
      {"hide_page_header", true},
      {"hide_page_actions", true},
      {"upload_max_bytes", kUploadMaxBytes},
      {"page_scripts", json::array({{{"src", "/static/js/imports.js"}}})}};
  return context.page(request, "import_center.html", "imports", "Importközpont", extra);
}

// ---- GET /datastore ----

// The headline counts the datastore page shows.
json datastore_counts(Session& session) {
  const auto findings_of = [&](std::vector<Value> severities) {
    return session.count(
        Query(table_named("data_quality_issues")).where_in("severity", std::move(severities)));
  };
  std::optional<ImportBatch> last;
  for (const std::string_view key : supported_import_keys()) {
    std::optional<ImportBatch> batch = _latest_successful_batch(session, key);
    if (batch && (!last || batch->created_at > last->created_at ||
                  (batch->created_at == last->created_at && batch->id > last->id))) {
      last = std::move(batch);
    }
  }
  const std::int64_t critical = findings_of({Value(std::string("Kritikus"))});
  const std::int64_t warnings =
      findings_of({Value(std::string("Figyelmeztetés")), Value(std::string("Gyanús adat"))});
  // The has_ flags: the templates cannot tell 0 from another number.
  return {{"students", session.count(Query(table_named("students")))},
          {"employees", session.count(Query(table_named("employees")))},
          {"critical_issues", critical},
          {"has_critical_issues", critical > 0},
          {"warnings", warnings},
          {"has_warnings", warnings > 0},
          {"last_import", batch_view(last)}};
}

Response datastore(const Request& request, RequestContext& context) {
  Session& session = context.db();
  if (_require_setup(session)) return Response::redirect("/setup");
  std::vector<Value> excluded;
  for (const std::string_view kind : kProjectImportKinds) excluded.emplace_back(std::string(kind));
  Query query(table_named("import_batches"));
  query.where(_global_school_year_scope(session, table_named("import_batches")))
      .where_null("workspace_id")
      .where(Condition::not_in("export_type", excluded))
      .order_by("created_at", Direction::desc)
      .order_by("id", Direction::desc)
      .limit(8);
  json batches = json::array();
  for (const Row& row : session.select(query))
    batches.push_back(batch_view(from_row<ImportBatch>(row.values())));
  json extra = {
      {"counts", datastore_counts(session)}, {"batches", batches}, {"has_batches", !batches.empty()}};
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
