#pragma once
// The small queries over import batches and import sources that the import centre, the source import
// and the cross-source reconciliation share, with the school-year predicate they all carry.
//
// Every query here is confined to global rows (workspace_id empty: the row belongs to no timetable
// project) and to the school year by the school-year predicate, on top of whatever the session's own
// scope policy adds, so a query stays inside the year even in a session without one. "Newest" is the
// latest created_at, ties broken by the higher id; a newest-row lookup fetches that one row alone.
//
// All calls only read, through the session's query builder; they run on the session's thread. Database
// failures pass through (DatabaseError).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/db/query.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/models/source_rows.h"

namespace dorvas {

// The status tests of batches and sources:
//   a status that begins with "Import" ("Importálva", "Importálva hibákkal") marks an import that landed;
//   a successful import batch has such a status and an imported count above 0;
//   a ready source has such a status and a row count above 0;
//   the active source of a key is its newest global source with such a status, whatever its row count.
bool status_begins_with_import(std::string_view status);
bool is_successful_import(const ImportBatch& batch);
bool is_ready_source(const ImportSource& source);

// The school-year predicate for `table` (which must carry school_year_workspace_id; std::invalid_argument
// otherwise): school_year_workspace_id = the session's school year, or IS NULL when no year is known, so
// that without a year only rows without one are seen. The year is the one pinned in the session, else the
// selected one (selected_workspace_id, school_year_workspaces.h, which then pins the session); a failure
// of that lookup is logged and counts as no year.
Condition _global_school_year_scope(Session& session, const TableDef& table);

// The newest global import batch of `source_key`, whatever its status; std::nullopt when there is none.
std::optional<ImportBatch> latest_batch(Session& session, std::string_view source_key);

// The newest import batch of `source_key` in the school year, whatever its status and whether or not it
// belongs to a timetable project (unlike every other query here); std::nullopt when there is none. The
// test whether a source is present for the KIR-STAT form values and the report catalogue starts here.
std::optional<ImportBatch> newest_batch_of_year(Session& session, std::string_view source_key);

// The newest successful global import batch of `source_key`, or std::nullopt.
std::optional<ImportBatch> _latest_successful_batch(Session& session, std::string_view source_key);

// `_latest_successful_batch` that also has a recorded source file (an ImportSource naming it) of no
// timetable project: the latest successful import of a source as the dashboard and the headline counts
// see it.
std::optional<ImportBatch> _latest_successful_recorded_batch(Session& session, std::string_view source_key);

// The active source of `source_key`, or std::nullopt.
std::optional<ImportSource> _active_global_source(Session& session, std::string_view source_key);

// The ids of the ready global sources of `source_key`, or, without a key, of every generic source key
// (GENERIC_SOURCE_TYPES); in ascending id order.
std::vector<std::int64_t> _ready_global_source_ids(Session& session,
                                                   std::optional<std::string_view> source_key = std::nullopt);

// Whether a successful global batch of the KIR export `kir_key` ("student" or "employee") exists.
bool _ready_kir_source(Session& session, std::string_view kir_key);

// The global import sources of the generic keys (GENERIC_SOURCE_TYPES) in the school year, whatever
// their status: id -> key.
std::unordered_map<std::int64_t, std::string> generic_sources(Session& session);

// Those of generic_sources that are ready (_ready_global_source_ids): id -> key.
std::unordered_map<std::int64_t, std::string> ready_generic_sources(Session& session);

// The ids of `sources` (id -> key), ascending.
std::vector<std::int64_t> source_ids(const std::unordered_map<std::int64_t, std::string>& sources);

// A stored source row with the key of its import source.
struct KeyedSourceRecord {
  std::string source_key;
  SourceRecord record;
};

// The stored rows of `sources` (id -> key) in the school year, in id order.
std::vector<KeyedSourceRecord> records_of_sources(
    Session& session, const std::unordered_map<std::int64_t, std::string>& sources);

}  // namespace dorvas
