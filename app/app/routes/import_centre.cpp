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
// The import itself is a service (run_import, services/import_registry/import_run.h): the route reads the
// form, runs it, resumes the waiting timetable projects after a committed import (the timetable imports
// through that service, so it cannot do this itself), and maps the outcome to the redirect and the message,
// worded by routes/import_messages.h.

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
#include "app/app/routes/import_messages.h"
#include "app/app/routes/routes.h"
#include "app/core/disk_full_error.h"
#include "app/core/logging.h"
#include "app/core/value.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/db/workspace_access_error.h"
#include "app/importers/catalogue_state.h"
#include "app/importers/import_validation_error.h"
#include "app/importers/kir_export_reader.h"
#include "app/importers/registry_recognition.h"
#include "app/importers/source_queries.h"
#include "app/importers/timetable_import_recognition.h"
#include "app/importers/upload_storage.h"
#include "app/models/import_catalogue.h"
#include "app/models/kir_columns.h"
#include "app/services/backups/backups.h"
#include "app/services/import_registry/import_history.h"
#include "app/services/import_registry/import_run.h"
#include "app/services/import_registry/source_import.h"
#include "app/services/people/source_context.h"
#include "app/services/setup/setup_state.h"
#include "app/services/timetable/project_upkeep/waiting_projects.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"

namespace dorvas {
namespace {

using nlohmann::json;

// Uploads refused before anything is stored. Registry exports are a few megabytes at most; the limit
// keeps a wrongly chosen file (a video, an archive) from filling the uploads folder.
constexpr std::uint64_t kUploadMaxBytes = WORKBOOK_UPLOAD_MAX_BYTES;
constexpr std::string_view kEmptyUploadCode = "empty_upload";
constexpr std::string_view kUploadTooLargeCode = "upload_too_large";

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

ImportStrategy strategy_of(std::string_view chosen) {
  if (chosen == "merge") return ImportStrategy::merge;
  if (chosen == "replace") return ImportStrategy::replace;
  return ImportStrategy::none;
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
  const std::string message = upload_failure_message(failure, {in_setup, replacing});
  if (in_setup) {
    set_setup_last_message(session, message);
    return Response::redirect(
        with_query_param(setup_address(key), "error", refused ? failure.code : "upload"));
  }
  set_import_card_message(session, message, key, file_name);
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
      throw ImportValidationError(std::string(import_texts::EMPTY_UPLOAD), std::string(kEmptyUploadCode));
    }
    if (file->size > kUploadMaxBytes || file->truncated()) {
      throw ImportValidationError(std::string(import_texts::UPLOAD_TOO_LARGE),
                                  std::string(kUploadTooLargeCode));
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

  // The pending file, its name and the cleared wizard message in one transaction: each commit of its own
  // would wait for the disk again.
  write_setup_setting(session, pending_import_setting_key(key), stored->string());
  write_setup_setting(session, pending_import_name_setting_key(key),
                      original_name.empty() ? upload_display_name(stored->string()) : original_name);
  if (in_setup) write_setup_setting(session, setup_keys::SETUP_LAST_MESSAGE, "");
  session.commit();
  if (in_setup) return Response::redirect(with_query_param(setup_address(key), "preview", key));
  std::string target = "/imports?preview=" + key;
  if (const std::string strategy = chosen_strategy(request); !strategy.empty())
    target += "&strategy=" + strategy;
  return Response::redirect(target);
}

// ---- POST /imports/{export_type}/import ----

// The step after a committed import: the waiting timetable projects of the year, started once their
// sources are in. The import has succeeded whatever happens here: a failure is logged and the answer is
// the import's own. The number of projects started.
std::size_t resume_waiting_projects(Session& session, std::string_view key) {
  try {
    return resume_waiting_workspaces(session).size();
  } catch (const std::exception& error) {
    session.rollback();
    import_routes_logger()->error(
        "Imported source succeeded, but waiting timetable resumption failed for {}: {}", key, error.what());
    return 0;
  }
}

// The answer to a run that did not import, after the service rolled its work back and stored nothing:
// the table of the import road.
Response import_not_done(const Request& request, RequestContext& context, std::string_view key,
                         const ImportRoad& road, const ImportRunOutcome& outcome,
                         const std::optional<std::string>& message) {
  Session& session = context.db();
  if (outcome.status == ImportRunStatus::workspace_refusal)
    return workspace_refusal(outcome.code, key, road.in_setup);
  if (outcome.status == ImportRunStatus::disk_full) {
    // The backup before the import or the import's own writes found no room: said as such.
    const Failure failure{FailureKind::disk_full,
                          std::string(DISK_FULL_CODE),
                          std::string(DISK_FULL_TITLE),
                          std::string(DISK_FULL_MESSAGE),
                          507,
                          outcome.detail};
    return failure_response(request, &context, failure);
  }
  if (outcome.status == ImportRunStatus::no_pending_file) {
    if (!road.in_setup) return Response::redirect("/imports");
    set_setup_last_message(session, *message);
    return Response::redirect(with_query_param(setup_address(key), "error", "missing-file"));
  }
  const std::string preview = setup_address(key) + "&preview=" + std::string(key);
  if (outcome.status == ImportRunStatus::failed) {
    import_routes_logger()->error("Unexpected import failure for source type {}: {}", key, outcome.message);
    if (road.in_setup) {
      set_setup_last_message(session, *message);
      return Response::redirect(preview + "&error=import");
    }
    set_import_card_message(session, *message, key, outcome.upload_name);
    return Response::redirect("/imports?preview=" + std::string(key));
  }
  // A refused file, or one of another source.
  if (road.in_setup) {
    set_setup_last_message(session, *message);
    return Response::redirect(preview + "&error=" + outcome.code);
  }
  set_import_card_message(session, *message, key, outcome.upload_name);
  if (road.replacing) return Response::redirect("/imports");
  return Response::redirect("/imports?preview=" + std::string(key) + "&error=" + outcome.code);
}

Response import_export(const Request& request, RequestContext& context) {
  const std::string key = request.path_param("export_type");
  const ImportRoad road{setup_mode(request), replace_flag(request)};
  const ImportStrategy strategy = strategy_of(chosen_strategy(request));
  Session& session = context.db();
  // The result message is stored with the import itself, in its transaction: a commit of its own would
  // wait for the disk as long again.
  const auto store_message = [&](Session& writing, const ImportRunOutcome& imported) {
    const std::optional<std::string> message = import_run_message(imported, key, road, strategy);
    if (road.in_setup) {
      write_setup_setting(writing, setup_keys::SETUP_LAST_MESSAGE, message.value_or(""));
      write_setup_setting(writing, setup_keys::SETUP_LAST_IMPORT, key);
    } else {
      write_setup_setting(writing, setup_keys::IMPORT_LAST_MESSAGE, message.value_or(""));
    }
  };
  const ImportRunOutcome outcome =
      run_import(session, {key, strategy, road.replacing, import_backup_reason(key), store_message});
  if (outcome.status != ImportRunStatus::imported) {
    return import_not_done(request, context, key, road, outcome,
                           import_run_message(outcome, key, road, strategy));
  }

  const std::size_t resumed = resume_waiting_projects(session, key);
  try {
    if (!road.in_setup && key == "kreta_employees" && resumed > 0 && active_workspace_ready(session)) {
      return Response::redirect("/timetable/editor?workspace_initialized=1");
    }
  } catch (const std::exception& error) {
    session.rollback();
    import_routes_logger()->error(
        "Imported source succeeded, but its timetable project could not be read for {}: {}", key,
        error.what());
  }
  if (road.in_setup) return Response::redirect(key == "student" ? "/setup?step=5" : "/setup?step=6");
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
    set_import_last_message(session, import_texts::SOURCE_DELETE_FAILED);
    return Response::redirect("/imports");
  }
  set_import_last_message(session, import_texts::SOURCE_DELETED);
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
        const std::string upload_name = pending_upload_name(session, preview_type, pending);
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
          preview_message = std::string(import_texts::PROCESSING_FAILED);
        }
      }
    }
  }

  std::string message = _get_setup_setting(session, setup_keys::IMPORT_LAST_MESSAGE);
  std::string message_card;
  std::string message_file;
  if (!message.empty()) {
    message_card = _get_setup_setting(session, setup_keys::IMPORT_LAST_MESSAGE_CARD);
    message_file = _get_setup_setting(session, setup_keys::IMPORT_LAST_MESSAGE_FILE);
    set_import_card_message(session, "", "", "");
  } else {
    message = preview_message;
  }
  const bool message_is_failure = import_message_is_failure(message);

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
  json batches = json::array();
  for (const ImportBatch& batch : recent_global_batches(session, std::move(excluded), 8))
    batches.push_back(import_batch_view(batch));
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
