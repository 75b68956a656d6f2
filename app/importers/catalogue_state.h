#pragma once
// The live state of the import-source catalogue in the selected school year: for every card its last
// attempt, its active source and successful batch, and the done and error flags the import centre shows;
// and which sources the cross-source comparison can use. Computed anew at every call from the import
// batches and import sources through the session (source_queries.h: global rows of the school year only);
// nothing is cached and nothing is written.
//
// Runs on the session's thread; database failures pass through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/models/import_catalogue.h"
#include "app/models/registry_rows.h"
#include "app/models/source_rows.h"

namespace dorvas {

inline constexpr std::string_view NO_IMPORT_STATUS = "Nincs import";

// One card with its live state. A card can be done and in error at once: a source that was imported
// successfully and whose latest attempt failed.
struct ImportCardState {
  const ImportCard* card = nullptr;  // the card's own members; points into IMPORT_GROUPS
  // The active batch: the batch named by the active source when that one is a successful import, else
  // the newest successful batch of the key; none without an active source.
  std::optional<ImportBatch> batch;
  std::optional<ImportBatch> latest_attempt;  // latest_batch of the key
  std::optional<ImportSource> active_source;
  std::string current_status;              // the latest attempt's status, or "Nincs import"
  std::optional<DateTime> last_import_at;  // the active batch's creation time
  std::int64_t imported_count = 0;         // the active batch's, else 0
  std::int64_t row_count = 0;              // the active batch's, else 0
  bool is_done = false;                    // an active source and an active batch exist
  bool has_error = false;                  // the latest attempt's status does not begin with "Import"
};

struct ImportGroupState {
  std::string_view name;
  std::string_view description;
  std::vector<ImportCardState> cards;  // in catalogue order
};

// The catalogue (IMPORT_GROUPS) in order, every card with its live state.
std::vector<ImportGroupState> registry_groups(Session& session);

struct ComparisonSourceReadiness {
  std::string_view key;
  std::string_view label;
  bool ready = false;
};

// The two KIR exports (KIR_COMPARISON_SOURCE_LABELS; ready: a successful global batch exists), then the
// four sources of COMPARISON_SOURCE_LABELS (ready: at least one ready global source of the key).
std::vector<ComparisonSourceReadiness> comparison_source_readiness(Session& session);

}  // namespace dorvas
