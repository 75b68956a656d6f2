#pragma once
// The import of a source's pending upload, as the import centre and the setup wizard start it: the
// school-year write check, the pending file, the re-check of the file (recognition; for a KIR export also
// the pre-flight of every row, whose prepared rows the import then takes, so the file is read once), the
// automatic backup, the import, the batches named after the user's file, the caller's own writes that go
// with the import (ImportRunRequest::alongside_import), the commit, and for a KIR export the completion
// mark of the school year.
//
// A refusal before the backup makes no backup and changes nothing. A failed run is rolled back; a failed
// replacement then leaves its trace (record_failed_replacement). Once the import is committed it has
// succeeded: a failure of the completion mark is logged and rolled back alone, and the outcome is the
// import's own. The waiting timetable projects are resumed by the caller after a successful run (the
// timetable's upkeep imports through this unit, so it cannot be called from here).
//
// The outcome is data: the caller words it. Every failure the run meets is turned into an outcome; only a
// failure while the outcome itself is put together (reading the settings of a broken database) passes.
// Threads: like the session.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

// How the rows of the file meet the source's earlier rows: as the import's default, merged into them (a
// generic source) or replacing them (a KIR export: the persons the file no longer has are removed).
enum class ImportStrategy { none, merge, replace };

struct ImportRunOutcome;

struct ImportRunRequest {
  std::string key;  // the source key, e.g. "student" or "kreta_employees"
  ImportStrategy strategy = ImportStrategy::none;
  // The file replaces the source's active import: a failure then records the failed attempt.
  bool replacing = false;
  std::string backup_reason;  // the reason of the automatic backup, as the caller words it
  // The caller's own writes that belong to a successful import (what the caller says of it): made in
  // the import's transaction, after the import's work and before its commit, with the outcome as it
  // will be told (status imported, batch, counts). So the import and those writes become durable
  // together, in one transaction. Nothing may be committed here; a failure fails the run, which is then
  // rolled back whole. Not called for a run that does not come to its commit.
  std::function<void(Session&, const ImportRunOutcome&)> alongside_import;
};

enum class ImportRunStatus {
  imported,           // committed: `batch` and `counts` tell what it did
  no_pending_file,    // no upload waits for the key (nothing written)
  workspace_refusal,  // the selected school year takes no writes: `code`
  wrong_kind,         // the file belongs to another source: `recognized_label`, `code`
  refused_file,       // the file was refused: `code` and the reader's own `message`
  disk_full,          // no room for the backup or the import's writes: `detail`
  failed,             // anything else: `message` is for the log only
};

// The counts of an import's summary; a count the import does not report stays unset, and the caller
// falls back to the batch.
struct ImportRunCounts {
  std::optional<std::int64_t> new_count, updated, unchanged, retained, invalid, row_count;
  bool operator==(const ImportRunCounts&) const = default;
};

struct ImportRunOutcome {
  ImportRunStatus status = ImportRunStatus::failed;
  // The pending file under the name it had on the user's computer; "" before the pending file is known.
  std::string upload_name;
  ImportBatch batch;  // imported: as stored, named after the user's file
  ImportRunCounts counts;
  std::string code;              // the refusal's code (workspace refusal, wrong kind, refused file)
  std::string message;           // refused file: the reader's text; failed: the fault, for the log
  std::string recognized_label;  // wrong kind: the label of the source the file belongs to
  std::string detail;            // disk full: what could not be written, for the log
};

// Runs the import of the pending upload of `request.key`. See the top of this header for the steps.
ImportRunOutcome run_import(Session& session, const ImportRunRequest& request);

// The pending file `pending` of source `key` under the name it had on the user's computer: the name the
// upload stored beside it, else the stored file's own name.
std::string pending_upload_name(Session& session, std::string_view key, std::string_view pending);

}  // namespace dorvas
