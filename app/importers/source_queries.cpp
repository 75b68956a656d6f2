/*
 * Builds the read queries over import batches and import sources and turns the rows they return
 * into model objects. Lookups of one key mostly start from global_rows, which sets the year, the
 * empty workspace and the key; helpers then add the status test and the order, and first_of
 * fetches a single row. For generic sources, generic_sources yields an id-to-key map,
 * ready_generic_sources narrows it, and records_of_sources loads the stored rows behind such a
 * map. The shared state is the session: its pinned school year decides what the queries see.
 */
#include "app/importers/source_queries.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "app/core/logging.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/session_info.h"
#include "app/importers/row_sync.h"
#include "app/models/import_catalogue.h"
#include "app/models/row_mapping.h"

namespace dorvas {
namespace {

// Change this only together with kImportPrefixEnd, or the in-memory tests and the database queries
// will disagree about the same row.
constexpr std::string_view kImportPrefix = "Import";
// Texts that begin with "Import" are exactly those from "Import" up to, not including, "Imporu" (the
// prefix with its last letter raised by one) in the columns' binary order, so the status test can run in
// the database, case-sensitively like the test above.
constexpr std::string_view kImportPrefixEnd = "Imporu";

// The table is looked up on the first call and the reference is then kept for the life of the
// process. If require_table throws, the static stays uninitialised and the next call tries again.
const TableDef& batches_table() {
  static const TableDef& table = require_table("import_batches");
  return table;
}

const TableDef& sources_table() {
  static const TableDef& table = require_table("import_sources");
  return table;
}

// The school year the predicate confines to: the pinned one, else the stored selection (which then pins
// the session). A failed lookup counts as no year, so only rows without one are seen.
std::optional<std::int64_t> predicate_school_year(Session& session) {
  if (const auto pinned = session.info().integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID)) return pinned;
  // Only a failure of the year lookup is absorbed here. The caller's own query runs later, and its
  // errors still pass through.
  try {
    return selected_workspace_id(session);
  } catch (const std::exception& e) {
    module_logger("import_registry")
        ->warn("school-year lookup failed, reading rows without a year: {}", e.what());
    return std::nullopt;
  }
}

// Global rows of one key of the school year.
Query global_rows(Session& session, const TableDef& table, std::string_view key_column,
                  std::string_view key) {
  Query query(table);
  // The column name is a parameter because the two tables store the key differently: export_type
  // in batches, source_key in sources.
  query.where(_global_school_year_scope(session, table))
      .where_null("workspace_id")
      .where_eq(std::string(key_column), std::string(key));
  return query;
}

// Changes the given query in place and returns it for chaining. "Import" and "Importálva" fall
// inside the range; "import" does not, since a lower-case "i" sorts after "Imporu" in binary
// order.
Query& where_status_imported(Query& query) {
  return query.where("status", Op::ge, std::string(kImportPrefix))
      .where("status", Op::lt, std::string(kImportPrefixEnd));
}

// The id makes the order total: of batches 7 and 9 with equal created_at, 9 comes first.
Query& newest_first(Query& query) {
  return query.order_by("created_at", Direction::desc).order_by("id", Direction::desc);
}

// RowType must be the model of the table the query reads, with all its columns selected; the
// compiler cannot check that pairing.
template <class RowType>
std::optional<RowType> first_of(Session& session, const Query& query) {
  const std::optional<Row> row = session.select_first(query);
  if (!row) return std::nullopt;
  return from_row<RowType>(row->values());
}

}  // namespace

bool status_begins_with_import(std::string_view status) { return status.starts_with(kImportPrefix); }

// In-memory counterpart of the conditions in _latest_successful_batch; the two must stay in step.
// A batch with status "Importálva" and a count of 0 does not pass.
bool is_successful_import(const ImportBatch& batch) {
  return status_begins_with_import(batch.status) && batch.imported_count > 0;
}

// Holds the same two tests that _ready_global_source_ids puts into its query, so a change to one
// belongs in the other.
bool is_ready_source(const ImportSource& source) {
  return status_begins_with_import(source.status) && source.row_count > 0;
}

// The table is checked before the year is looked up, so a wrong table throws without touching the
// session.
Condition _global_school_year_scope(Session& session, const TableDef& table) {
  if (!table.school_year_scoped) {
    throw std::invalid_argument("table " + table.name + " carries no school year");
  }
  const std::optional<std::int64_t> year = predicate_school_year(session);
  // SQL equality never holds for NULL, so a missing year needs its own IS NULL test. With a year
  // known, rows without a year are left out.
  return year ? Condition::eq("school_year_workspace_id", *year)
              : Condition::is_null("school_year_workspace_id");
}

// The status is not filtered, so a newer batch that did not land hides an older successful one;
// _latest_successful_batch looks past it.
std::optional<ImportBatch> latest_batch(Session& session, std::string_view source_key) {
  Query query = global_rows(session, batches_table(), "export_type", source_key);
  return first_of<ImportBatch>(session, newest_first(query));
}

std::optional<ImportBatch> newest_batch_of_year(Session& session, std::string_view source_key) {
  // Built by hand because global_rows would add the empty-workspace condition and hide the batches
  // of timetable projects.
  Query query(batches_table());
  query.where(_global_school_year_scope(session, batches_table()))
      .where_eq("export_type", std::string(source_key));
  newest_first(query).limit(1);
  return first_of<ImportBatch>(session, query);
}

// The filters apply before the newest row is picked. If batch 5 landed with 30 rows and the newer
// batch 6 with 0, the result is batch 5.
std::optional<ImportBatch> _latest_successful_batch(Session& session, std::string_view source_key) {
  Query query = global_rows(session, batches_table(), "export_type", source_key);
  where_status_imported(query).where("imported_count", Op::gt, std::int64_t{0});
  return first_of<ImportBatch>(session, newest_first(query));
}

std::optional<ImportBatch> _latest_successful_recorded_batch(Session& session, std::string_view source_key) {
  Query query = global_rows(session, batches_table(), "export_type", source_key);
  where_status_imported(query).where("imported_count", Op::gt, std::int64_t{0});
  Query recorded(sources_table());
  // Batches are matched through IN rather than a join, so several sources naming one batch do not
  // repeat it. Sources without a batch are dropped from the list, and the year condition set here
  // is on the batch, not on the source.
  recorded.where_null("workspace_id").where_not_null("import_batch_id");
  query.where(Condition::in_query("id", std::move(recorded), "import_batch_id"));
  return first_of<ImportBatch>(session, newest_first(query));
}

// The row count is not tested, so the source returned here may be absent from
// _ready_global_source_ids.
std::optional<ImportSource> _active_global_source(Session& session, std::string_view source_key) {
  Query query = global_rows(session, sources_table(), "source_key", source_key);
  where_status_imported(query);
  return first_of<ImportSource>(session, newest_first(query));
}

std::vector<std::int64_t> _ready_global_source_ids(Session& session,
                                                   std::optional<std::string_view> source_key) {
  Query query(sources_table());
  query.select_columns({"id"})
      .where(_global_school_year_scope(session, sources_table()))
      .where_null("workspace_id");
  // An explicit key is taken as it is and need not be one of GENERIC_SOURCE_TYPES.
  if (source_key) {
    query.where_eq("source_key", std::string(*source_key));
  } else {
    std::vector<Value> keys;
    for (const std::string_view key : GENERIC_SOURCE_TYPES) keys.emplace_back(std::string(key));
    query.where_in("source_key", std::move(keys));
  }
  where_status_imported(query).where("row_count", Op::gt, std::int64_t{0}).order_by("id");
  std::vector<std::int64_t> ids;
  // Column 0 is the id because it is the only column selected above.
  for (const Row& row : session.select(query)) ids.push_back(std::get<std::int64_t>(row.at(0)));
  return ids;
}

// Readiness is judged by import_batches, not import_sources. Any one match is enough, so no order
// is set and only the id is fetched.
bool _ready_kir_source(Session& session, std::string_view kir_key) {
  Query query = global_rows(session, batches_table(), "export_type", kir_key);
  where_status_imported(query).where("imported_count", Op::gt, std::int64_t{0}).select_columns({"id"});
  return session.select_first(query).has_value();
}

std::unordered_map<std::int64_t, std::string> generic_sources(Session& session) {
  const TableDef& sources = sources_table();
  std::vector<Value> keys;
  for (const std::string_view key : GENERIC_SOURCE_TYPES) keys.emplace_back(std::string(key));
  Query query(sources);
  query.where(_global_school_year_scope(session, sources))
      .where_null("workspace_id")
      .where_in("source_key", std::move(keys))
      .select_columns({"id", "source_key"});
  std::unordered_map<std::int64_t, std::string> out;
  for (const Row& row : session.select(query)) {
    // The positions follow select_columns above: 0 is id, 1 is source_key. Reordering that list
    // without changing these reads would ask for the wrong types.
    out.emplace(std::get<std::int64_t>(row.at(0)), std::get<std::string>(row.at(1)));
  }
  return out;
}

// An unordered_map has no fixed iteration order, so the sort is what makes the result repeatable.
std::vector<std::int64_t> source_ids(const std::unordered_map<std::int64_t, std::string>& sources) {
  std::vector<std::int64_t> ids;
  for (const auto& [id, key] : sources) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<KeyedSourceRecord> records_of_sources(
    Session& session, const std::unordered_map<std::int64_t, std::string>& sources) {
  std::vector<SourceRecord> records = rows_where_in<SourceRecord>(session, require_table("source_records"),
                                                                  "import_source_id", source_ids(sources));
  // Sorting here means the promised id order does not depend on how rows_where_in returns its
  // rows.
  std::sort(records.begin(), records.end(),
            [](const SourceRecord& a, const SourceRecord& b) { return a.id < b.id; });
  std::vector<KeyedSourceRecord> out;
  out.reserve(records.size());
  for (SourceRecord& record : records) {
    // Braced initialisers are evaluated left to right, so import_source_id is read before the
    // record is moved from. The lookup finds its key because the rows were selected by the ids of
    // this same map.
    out.push_back(KeyedSourceRecord{sources.at(record.import_source_id), std::move(record)});
  }
  return out;
}

// Intersects two queries: generic_sources supplies the keys, the ready ids decide which stay. With
// sources 3 and 5 and only 5 ready, the entry for 5 remains.
std::unordered_map<std::int64_t, std::string> ready_generic_sources(Session& session) {
  const std::vector<std::int64_t> ready = _ready_global_source_ids(session);
  const std::unordered_set<std::int64_t> ready_set(ready.begin(), ready.end());
  std::unordered_map<std::int64_t, std::string> all = generic_sources(session);
  std::erase_if(all, [&](const auto& entry) { return !ready_set.contains(entry.first); });
  return all;
}

}  // namespace dorvas
