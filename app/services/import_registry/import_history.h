#pragma once
// What the counting pages read of the import history: the landed imports of the selected school year and
// the sources recorded with them, and every import batch's outcome. Reads only, through the session (so
// inside its school year).

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/models/source_rows.h"

namespace dorvas {

// The landed batches (status "Import…", at least one row imported) of the year whose export type is one of
// `export_types`, of any timetable project or none, newest first (created_at, then id).
std::vector<ImportBatch> landed_batches(Session& session, std::vector<Value> export_types);

// The landed batches of the year that belong to no timetable project, in the store's order.
std::vector<ImportBatch> landed_global_batches(Session& session);

// The landed source files of the year that belong to no timetable project and name their batch, in the
// store's order.
std::vector<ImportSource> landed_global_sources(Session& session);

// The newest `limit` batches of the year that belong to no timetable project and whose export type is not
// one of `excluded_types`, whatever their status, newest first (created_at, then id): the datastore
// page's list.
std::vector<ImportBatch> recent_global_batches(Session& session, std::vector<Value> excluded_types,
                                               std::int64_t limit);

// One import batch as the statistics page counts it.
struct ImportBatchFacts {
  std::string filename;
  std::string status;
  std::int64_t imported_count = 0;
};

// Every import batch (a stored none as the empty text or 0), newest first (created_at, then id).
std::vector<ImportBatchFacts> import_batch_facts(Session& session);

}  // namespace dorvas
