#pragma once
// The source import engine: one generic source file (a KRÉTA export, the KIR-STAT export, a contact
// list) becomes the source rows of its key in the selected school year, each linked to its person
// (importers/source_linking.h), replacing the key's earlier rows or merging with them; and the clearing and
// deletion of one global source, and the recording of an import batch's source file.
//
// Batches and sources (statuses and success tests: importers/source_queries.h):
//   - a generic batch goes from "Feldolgozás alatt" to "Importálva", or to "Nem felismerhető" when the
//     file is not the chosen source (nothing else changes then); a failure rolls it back with everything;
//   - after an import the key has exactly one global import source, holding the file's rows and, in a
//     merge, the earlier rows the file no longer has ("retained", without a row index);
//   - batches are the import history: clearing or deleting a source never deletes them;
//   - persons created from source rows stay when their source is replaced or deleted; only clearing the
//     KIR kinds deletes the persons their batches imported, and only those no other source row links.
//
// Every operation runs on the caller's thread through its Session (school-year scoping and stamping are
// the session's; every query also carries the school-year predicate). Commit::yes commits at the end;
// Commit::no leaves the work in the session's transaction for the caller. On any failure the session is
// rolled back (also with Commit::no, so the caller's own pending work goes too) and the failure passes on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/errors.h"
#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/importers/import_validation_error.h"
#include "app/models/registry_rows.h"
#include "app/models/source_rows.h"

namespace dorvas {

inline constexpr std::string_view BATCH_STATUS_UNRECOGNIZED = "Nem felismerhető";

// A workbook whose chosen sheet has a header row and no data row.
inline constexpr std::string_view EMPTY_WORKBOOK_CODE = "empty_workbook";
inline constexpr std::string_view EMPTY_WORKBOOK_MESSAGE =
    "Az Excel-fájl nem tartalmaz feldolgozható adatsort.";

// Plain refusals without a code (the import routes log them and show their own general text).
inline constexpr std::string_view UNSUPPORTED_SOURCE_MESSAGE = "Ez az importforrás v0.1-ben nem támogatott: ";
inline constexpr std::string_view UNDELETABLE_SOURCE_MESSAGE =
    "Ez az adatforrás nem törölhető a globális Importközpontból.";

class SourceImportError : public DorvasError {
 public:
  explicit SourceImportError(std::string message) : DorvasError(std::move(message)) {}
};

// `dorvas_import_summary` of a generic import: handed back with the batch, never stored.
struct SourceImportSummary {
  std::int64_t new_count = 0;  // "new": rows without an earlier row of the same comparison key
  std::int64_t updated = 0;    // merge: rows whose earlier row held other values
  std::int64_t unchanged = 0;  // merge: rows whose earlier row held the same headers and values
  std::int64_t retained = 0;   // merge: earlier rows the file no longer has, kept
  std::int64_t invalid = 0;    // the batch's skipped count: rows that got no link
  std::int64_t row_count = 0;  // data rows in the file

  bool operator==(const SourceImportSummary&) const = default;
};

struct SourceImportResult {
  ImportBatch batch;  // as stored after the import
  SourceImportSummary dorvas_import_summary;
};

enum class Merge { no, yes };

// Imports the workbook at `path` (the stored upload) as the generic source `key`, inside a
// decision-preserving scope, and runs the cross-source reconciliation (generate_source_discrepancy_issues)
// before the commit.
//   - Merge::no (replace): the key's earlier global sources are cleared first (clear_global_source_data);
//     every row counts as new.
//   - Merge::yes: earlier rows are compared by comparison key (the canonical record key, else education
//     id, else display name): same headers and values "unchanged", else "updated", unknown "new"; earlier
//     rows whose key the file lacks are kept as retained rows.
// The batch: imported count = rows linked, skipped = data rows - rows linked, status "Importálva"; the
// import source: row count = data rows + retained rows. A file recognised as anything but `key` gives only
// a batch "Nem felismerhető" (skipped = data rows, error count 1; summary row_count and invalid = data
// rows), and the key's earlier data stay.
//
// `upload_name`, the name the user's file had, is the batch's and source's file name and what the
// recognition reads file-name rules from (the stored upload's own name otherwise).
//
// Throws SourceImportError UNSUPPORTED_SOURCE_MESSAGE + key for a key outside GENERIC_SOURCE_TYPES;
// ImportValidationError from the preview (corrupted_workbook, unknown_import_type, ...) and
// EMPTY_WORKBOOK_CODE when the sheet has no data row (nothing recorded); database failures pass on.
SourceImportResult import_generic_source(Session& session, const std::filesystem::path& path,
                                         std::string_view key, Commit commit = Commit::yes,
                                         Merge merge = Merge::no,
                                         std::optional<std::string_view> upload_name = std::nullopt);

// The batches recorded for the stored upload `stored` (their stored path) and their import sources take
// `name`, the name the user's file had, as their file name; an empty name changes nothing. Writes in the
// caller's transaction (no commit).
void name_batches_after_upload(Session& session, const std::filesystem::path& stored, std::string_view name);

// Deletes the import sources `sources` (ids) with their source rows and everything that refers to those
// rows (field values, person links, merge suggestions, findings on the rows). Returns the ids of the source
// rows removed. Does not commit and does not roll back on failure (the callers do).
std::vector<std::int64_t> remove_sources(Session& session, const std::vector<std::int64_t>& sources);

// Removes the key's global import sources of the school year with their source rows and everything that
// refers to those rows (links, field values, merge suggestions, findings on the rows). For "student" and
// "employee", also the persons the key's global batches imported: those still linked to a remaining
// source row stay with their import batch cleared; the others are deleted with their links, field values,
// findings and field conflicts. Their timetable memberships that carry an education id stay with the
// student reference cleared (a replace import recreates the students); the others are deleted. Batches
// stay. Does not roll back on failure (the callers do).
void clear_global_source_data(Session& session, std::string_view key, Commit commit = Commit::yes);

// Removes an implemented source from the import centre: clears it (inside a decision-preserving scope);
// for "student" / "employee" marks the selected school year's ktan / kped import and its setup as not
// completed; recomputes the student or employee quality findings, then the cross-source reconciliation.
// Throws SourceImportError UNDELETABLE_SOURCE_MESSAGE, before any change, for a key without an
// implemented catalogue card.
void delete_global_source(Session& session, std::string_view key, Commit commit = Commit::yes);

// The import source of `batch`, created once: an existing one is returned unchanged. A new one copies
// the batch's project, file name, stored path, sheet names, columns, row count and current status; its
// key is `source_key`, else the batch's export type; its name the catalogue card's, else the timetable
// import label of the key, else the key; its group the card's, else none. Does not roll back on failure.
ImportSource record_import_source_metadata(Session& session, const ImportBatch& batch,
                                           std::optional<std::string_view> source_key = std::nullopt,
                                           Commit commit = Commit::yes);

// The import batch with `id` as stored, a KIR, generic or timetable one alike; std::logic_error when it is
// gone.
ImportBatch reload_batch(Session& session, std::int64_t id);

}  // namespace dorvas
