#include "app/services/import_registry/import_run.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/core/logging.h"
#include "app/db/disk_full_failure.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/workspace_access_error.h"
#include "app/importers/failed_replacement.h"
#include "app/importers/import_validation_error.h"
#include "app/importers/kir_export_reader.h"
#include "app/importers/registry_recognition.h"
#include "app/importers/upload_storage.h"
#include "app/models/kir_columns.h"
#include "app/services/backups/backups.h"
#include "app/services/import_registry/kir_import.h"
#include "app/services/import_registry/source_import.h"
#include "app/services/setup/setup_state.h"

namespace dorvas {
namespace {

std::shared_ptr<spdlog::logger> import_run_logger() { return module_logger("imports"); }

ImportRunCounts counts_of(const SourceImportSummary& summary) {
  return {summary.new_count, summary.updated, summary.unchanged,
          summary.retained,  summary.invalid, summary.row_count};
}

ImportRunCounts counts_of(const KirImportSummary& summary) {
  return {summary.new_count, summary.updated, summary.unchanged,
          std::nullopt,      summary.invalid, summary.row_count};
}

// The outcome of the failure `error` met by the run, told apart in the error handler's order: a closed
// school year, a full disk, a refused file, anything else.
void describe_failure(const std::exception& error, ImportRunOutcome& outcome) {
  if (const auto* workspace = dynamic_cast<const WorkspaceAccessError*>(&error)) {
    outcome.status = ImportRunStatus::workspace_refusal;
    outcome.code = workspace->code();
  } else if (is_disk_full_failure(error)) {
    outcome.status = ImportRunStatus::disk_full;
    outcome.detail = disk_full_detail(error);
  } else if (const auto* file = dynamic_cast<const ImportValidationError*>(&error)) {
    outcome.status = ImportRunStatus::refused_file;
    outcome.code = file->code();
    outcome.message = _import_validation_message(*file);
  } else {
    outcome.status = ImportRunStatus::failed;
    outcome.message = error.what();
  }
}

// A run that failed at or after its import's work (the caller's writes, the commit) tells no batch.
void forget_import(ImportRunOutcome& outcome) {
  outcome.batch = ImportBatch();
  outcome.counts = ImportRunCounts();
}

void describe_unknown_failure(ImportRunOutcome& outcome) {
  outcome.status = ImportRunStatus::failed;
  outcome.message = "an unknown exception";
}

// The re-check, the backup and the import of the pending file, committed. False, with nothing written,
// when the file belongs to another source (`outcome` says which).
bool import_pending(Session& session, const ImportRunRequest& request, const std::filesystem::path& path,
                    ImportRunOutcome& outcome) {
  const std::string& key = request.key;
  const std::optional<KirKind> kind = parse_kind_key(key);
  // Re-check and pre-flight: a file that would be refused is refused before the backup. A KIR file is
  // read once: the import takes the rows the pre-flight prepared.
  std::optional<KirPreparedImport> prepared;
  if (kind) {
    KirExportReading reading(path, kind);
    validate_recognition(reading.recognition(), *kind);
    prepared = prepare_kir_import(std::move(reading), *kind);
  } else {
    const RegistryRecognition recognition = recognize_registry_import(path, key, outcome.upload_name);
    if (recognition.recognized_type && *recognition.recognized_type != key) {
      outcome.status = ImportRunStatus::wrong_kind;
      outcome.code = WRONG_IMPORT_TYPE_CODE;
      outcome.recognized_label = recognition.recognized_label;
      return false;
    }
  }
  create_backup(request.backup_reason, &session);
  if (kind) {
    KirImportResult result =
        import_kir_export(session, *prepared, Commit::no,
                          request.strategy == ImportStrategy::replace ? Replace::yes : Replace::no);
    prepared.reset();
    // The run is listed and told under the name the user's file had, not the stamped stored one.
    name_batches_after_upload(session, path, outcome.upload_name);
    result.batch.filename = outcome.upload_name;
    outcome.batch = std::move(result.batch);
    outcome.counts = counts_of(result.dorvas_import_summary);
  } else {
    SourceImportResult result = import_generic_source(
        session, path, key, Commit::no, request.strategy == ImportStrategy::merge ? Merge::yes : Merge::no,
        outcome.upload_name);
    outcome.batch = std::move(result.batch);
    outcome.counts = counts_of(result.dorvas_import_summary);
  }
  outcome.status = ImportRunStatus::imported;
  // Every commit waits for the disk several times: what the caller writes of the import goes in the
  // import's own transaction.
  if (request.alongside_import) request.alongside_import(session, outcome);
  session.commit();
  return true;
}

// The trace of a failed replacement, after the attempt was rolled back: the failed batch, listed under
// the name the user's file had (a failure to rename it keeps the stored name and is logged).
void keep_failed_replacement(Session& session, std::string_view key, const std::string& pending,
                             const std::string& upload_name) {
  record_failed_replacement(session, key, pending);
  try {
    name_batches_after_upload(session, pending, upload_name);
    session.commit();
  } catch (const std::exception& error) {
    session.rollback();
    import_run_logger()->error("The failed replacement of {} keeps its stored name: {}", key, error.what());
  }
}

// The completion mark of a KIR import. The import has succeeded whatever happens here: a failure is
// logged and rolled back alone.
void mark_completed(Session& session, std::string_view key) {
  try {
    mark_import_completed(session, key);
  } catch (const std::exception& error) {
    session.rollback();
    import_run_logger()->error(
        "Imported source succeeded, but marking the import completed failed for {}: {}", key, error.what());
  }
}

}  // namespace

std::string pending_upload_name(Session& session, std::string_view key, std::string_view pending) {
  const std::string name = _get_setup_setting(session, pending_import_name_setting_key(key));
  return name.empty() ? upload_display_name(pending) : name;
}

ImportRunOutcome run_import(Session& session, const ImportRunRequest& request) {
  const std::string& key = request.key;
  ImportRunOutcome outcome;
  try {
    require_workspace_access(session, AccessIntent::write);
  } catch (const std::exception& error) {
    session.rollback();
    if (const auto* workspace = dynamic_cast<const WorkspaceAccessError*>(&error)) {
      outcome.status = ImportRunStatus::workspace_refusal;
      outcome.code = workspace->code();
      return outcome;
    }
    outcome.message = error.what();
    outcome.upload_name = pending_upload_name(session, key, "");
    return outcome;
  } catch (...) {
    session.rollback();
    describe_unknown_failure(outcome);
    outcome.upload_name = pending_upload_name(session, key, "");
    return outcome;
  }

  const std::string pending = _get_setup_setting(session, pending_import_setting_key(key));
  std::error_code exists_error;
  if (pending.empty() || !std::filesystem::is_regular_file(pending, exists_error)) {
    outcome.status = ImportRunStatus::no_pending_file;
    return outcome;
  }
  outcome.upload_name = pending_upload_name(session, key, pending);

  try {
    if (import_pending(session, request, pending, outcome)) {
      if (parse_kind_key(key)) mark_completed(session, key);
      return outcome;
    }
    session.rollback();
  } catch (const std::exception& error) {
    session.rollback();
    describe_failure(error, outcome);
    forget_import(outcome);
  } catch (...) {
    session.rollback();
    describe_unknown_failure(outcome);
    forget_import(outcome);
  }
  // A closed school year and a full disk change nothing, not even the trace of the attempt.
  const bool leaves_trace =
      outcome.status != ImportRunStatus::workspace_refusal && outcome.status != ImportRunStatus::disk_full;
  if (request.replacing && leaves_trace) keep_failed_replacement(session, key, pending, outcome.upload_name);
  return outcome;
}

}  // namespace dorvas
