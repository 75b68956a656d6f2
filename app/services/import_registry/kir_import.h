#pragma once
// The KIR person import: one KIR student or employee export becomes the students or employees of the
// selected school year.
//
// One call imports one file of one kind as one transaction inside one decision-preserving scope: the file
// is read and checked anew (or taken as the pre-flight read it, prepare_kir_import), the kind's earlier
// imports are optionally removed (Replace::yes), an import batch is opened, every data row is merged into the
// persons of the kind by its stable key, the kind's quality findings are recomputed and counted into the
// batch, and the batch gets its final status. Review decisions on findings survive the recomputation while
// the same finding is found again.
//
// Stable key: "education:" + the cleaned education identifier; for a stored person without one,
// "fallback:" + full name | mother's name | ISO birth date (employees: | job title), each cleaned and
// empty when missing; the empty key (all parts empty) is never matched. Every accepted row has an
// identifier, so fallback keys only serve to remove duplicates among stored persons: of stored persons
// sharing a key, the one with the lowest id stays and the others are deleted.
//
// Refusals change nothing: on any failure the session's transaction is rolled back (also with
// Commit::no, so the caller's own pending work in the session is gone too) and no batch, person or
// finding remains.
//
// Runs synchronously on the caller's thread through its Session; no state of its own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/importers/import_validation_error.h"
#include "app/importers/kir_export_reader.h"
#include "app/models/kir_columns.h"
#include "app/models/registry_rows.h"

namespace dorvas {

// Batch statuses written here. A committed KIR batch is always "Importálva" (no critical finding of the
// kind) or "Importálva hibákkal".
inline constexpr std::string_view BATCH_STATUS_PROCESSING = "Feldolgozás alatt";
inline constexpr std::string_view BATCH_STATUS_IMPORTED = "Importálva";
inline constexpr std::string_view BATCH_STATUS_IMPORTED_WITH_ERRORS = "Importálva hibákkal";

// A write refused by a database constraint (a stored duplicate person that other rows still refer to).
inline constexpr std::string_view DATABASE_CONSTRAINT_CODE = "database_constraint";
inline constexpr std::string_view DATABASE_CONSTRAINT_MESSAGE =
    "Az import adatbázis-ütközés miatt nem hajtható végre. Az adatok nem változtak.";

// Rows refused by the row check are listed by sheet row number, at most this many.
inline constexpr std::size_t ROW_VALIDATION_MAX_ROW_NUMBERS = 50;

// `dorvas_import_summary`: what one import did, handed back with the batch and never stored.
struct KirImportSummary {
  std::int64_t new_count = 0;  // "new": persons created
  std::int64_t updated = 0;    // persons whose values changed
  std::int64_t unchanged = 0;  // persons only confirmed (batch reference set)
  std::int64_t invalid = 0;    // always 0: a file with an invalid row is refused whole
  std::int64_t row_count = 0;  // data rows in the file

  bool operator==(const KirImportSummary&) const = default;
};

struct KirImportResult {
  ImportBatch batch;  // as stored after the import
  KirImportSummary dorvas_import_summary;
};

enum class Replace { no, yes };

// A file read and checked for the import: what the pre-flight found, kept so that the import that follows
// reads the file no more. The rows are the person values of every data row, aligned with the kind's
// column map followed by `age` and `raw_data_json`, each with its stable key.
struct KirPreparedRow {
  std::vector<Value> values;
  std::string key;
};

struct KirPreparedImport {
  std::filesystem::path path;
  KirKind kind = KirKind::student;
  std::vector<std::string> sheet_names;  // the workbook's, in order
  std::vector<std::string> columns;      // the preview's header texts
  std::vector<KirPreparedRow> rows;      // in file order
};

// The pre-flight: reads and checks the file as the import does and writes nothing. Throws
// ImportValidationError:
//   - from the reader (unsupported_extension, corrupted_workbook, unknown_import_type,
//     wrong_import_type, missing_columns);
//   - ROW_VALIDATION_CODE with ROW_VALIDATION_MESSAGE when a data row has no usable education identifier
//     (empty, or not made of digits alone after trimming); details["row_numbers"] holds the sheet row
//     numbers of the first 50 such rows (the header row + 1 for the first data row, blank rows not
//     counted).
void validate_kir_import_authorization(Session& session, const std::filesystem::path& path, KirKind kind);

// The pre-flight that keeps what it read, for import_kir_export below: of the reading's file, whose
// recognition the caller may already have checked. Refuses as validate_kir_import_authorization.
KirPreparedImport prepare_kir_import(KirExportReading reading, KirKind kind);

// The import of the stored file at `path` as `kind`. With Replace::yes the persons that earlier global
// batches of the kind imported are removed first (with their findings, field values, source links, field
// conflicts and timetable memberships), except persons linked to another source's row, which stay with
// their batch reference cleared. Persons of the kind missing from the file are otherwise left as they are.
// With Commit::yes the transaction is committed; with Commit::no the work stays in it for the caller.
//
// Throws ImportValidationError as validate_kir_import_authorization does, or DATABASE_CONSTRAINT_CODE with
// DATABASE_CONSTRAINT_MESSAGE when a write violates a database constraint; any other failure
// (DatabaseError, WorkspaceAccessError, ...) passes on. Every failure rolls the session back first.
KirImportResult import_kir_export(Session& session, const std::filesystem::path& path, KirKind kind,
                                  Commit commit = Commit::yes, Replace replace = Replace::no);

// The same import of a file the pre-flight has read: the file is not read again (only its size is taken
// for the batch).
KirImportResult import_kir_export(Session& session, const KirPreparedImport& prepared,
                                  Commit commit = Commit::yes, Replace replace = Replace::no);

}  // namespace dorvas
