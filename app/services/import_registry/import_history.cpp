/*
 * Reads import batches and sources for the pages that count or list them, as row structs or as
 * plain facts. Four of the readers add the school year scope of their table themselves, then
 * narrow by project, status or export type. Those that count only landed imports share one status
 * condition.
 */
#include "app/services/import_registry/import_history.h"

#include "app/db/query.h"
#include "app/importers/source_queries.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"

namespace dorvas {

namespace {

// status "Import…": every status that records an import (the failed and refused ones read otherwise).
Query& landed(Query& query) {
  // A prefix test written as a range: "Imporu" is "Import" with its last letter moved one on, so
  // in plain text order every text starting with "Import" lies between them. The query is changed
  // in place and returned for chaining.
  return query.where("status", Op::ge, std::string("Import")).where("status", Op::lt, std::string("Imporu"));
}

// Returns a reference into the row, or to the static empty text when the value is not text, so the
// row must outlive its use.
const std::string& stored_text(const Row& row, std::size_t index) {
  static const std::string empty;
  const auto* text = std::get_if<std::string>(&row.at(index));
  return text ? *text : empty;
}

}  // namespace

std::vector<ImportBatch> landed_batches(Session& session, std::vector<Value> export_types) {
  const TableDef& batches = require_table("import_batches");
  Query query(batches);
  query.where(_global_school_year_scope(session, batches));
  // The id decides between batches with equal created_at, which keeps the order stable.
  landed(query)
      .where("imported_count", Op::gt, std::int64_t{0})
      .where_in("export_type", std::move(export_types))
      .order_by("created_at", Direction::desc)
      .order_by("id", Direction::desc);
  std::vector<ImportBatch> out;
  for (const Row& row : session.select(query)) out.push_back(from_row<ImportBatch>(row.values()));
  return out;
}

std::vector<ImportBatch> recent_global_batches(Session& session, std::vector<Value> excluded_types,
                                               std::int64_t limit) {
  const TableDef& batches = require_table("import_batches");
  Query query(batches);
  // The limit applies after the filters, so excluded types and project batches take no places in
  // the list.
  query.where(_global_school_year_scope(session, batches))
      .where_null("workspace_id")
      .where(Condition::not_in("export_type", std::move(excluded_types)))
      .order_by("created_at", Direction::desc)
      .order_by("id", Direction::desc)
      .limit(limit);
  std::vector<ImportBatch> out;
  for (const Row& row : session.select(query)) out.push_back(from_row<ImportBatch>(row.values()));
  return out;
}

std::vector<ImportBatch> landed_global_batches(Session& session) {
  const TableDef& batches = require_table("import_batches");
  Query query(batches);
  query.where(_global_school_year_scope(session, batches)).where_null("workspace_id");
  landed(query).where("imported_count", Op::gt, std::int64_t{0});
  std::vector<ImportBatch> out;
  for (const Row& row : session.select(query)) out.push_back(from_row<ImportBatch>(row.values()));
  return out;
}

std::vector<ImportSource> landed_global_sources(Session& session) {
  const TableDef& sources = require_table("import_sources");
  Query query(sources);
  query.where(_global_school_year_scope(session, sources)).where_null("workspace_id");
  // Sources are tested for a batch id here, where batches are tested for their imported count.
  landed(query).where_not_null("import_batch_id");
  std::vector<ImportSource> out;
  for (const Row& row : session.select(query)) out.push_back(from_row<ImportSource>(row.values()));
  return out;
}

std::vector<ImportBatchFacts> import_batch_facts(Session& session) {
  Query query(require_table("import_batches"));
  // The indexes 0, 1 and 2 below follow this column order, so the two must change together.
  query.select_columns({"filename", "status", "imported_count"})
      .order_by("created_at", Direction::desc)
      .order_by("id", Direction::desc);
  std::vector<ImportBatchFacts> batches;
  for (const Row& row : session.select(query)) {
    const auto* imported = std::get_if<std::int64_t>(&row.at(2));
    batches.push_back({stored_text(row, 0), stored_text(row, 1), imported ? *imported : 0});
  }
  return batches;
}

}  // namespace dorvas
