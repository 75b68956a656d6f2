/*
 * Derives what the import centre shows from stored batches and sources. For each catalogue card it
 * looks up the latest attempt and the active source separately, then picks the batch whose date
 * and counts are shown. The readiness list runs its own queries and does not use the card states.
 */
#include "app/importers/catalogue_state.h"

#include "app/importers/source_queries.h"
#include "app/models/row_mapping.h"

namespace dorvas {
namespace {

std::optional<ImportBatch> batch_named_by(Session& session, const ImportSource& source) {
  // A source without a batch id, or whose batch row is gone, gives no batch, which sends
  // card_state to its fallback.
  if (!source.import_batch_id) return std::nullopt;
  const std::optional<Row> row = session.get(require_table("import_batches"), *source.import_batch_id);
  if (!row) return std::nullopt;
  return from_row<ImportBatch>(row->values());
}

ImportCardState card_state(Session& session, const ImportCard& card) {
  ImportCardState state;
  state.card = &card;
  state.latest_attempt = latest_batch(session, card.key);
  state.active_source = _active_global_source(session, card.key);
  // Without an active source the batch stays empty even if a successful one exists, so the date
  // and counts keep their defaults.
  if (state.active_source) {
    state.batch = batch_named_by(session, *state.active_source);
    if (!state.batch || !is_successful_import(*state.batch)) {
      state.batch = _latest_successful_batch(session, card.key);
    }
  }
  state.current_status = state.latest_attempt ? state.latest_attempt->status : std::string(NO_IMPORT_STATUS);
  if (state.batch) {
    state.last_import_at = state.batch->created_at;
    state.imported_count = state.batch->imported_count;
    state.row_count = state.batch->row_count;
  }
  state.is_done = state.active_source.has_value() && state.batch.has_value();
  // Tests the attempt itself, not current_status: the placeholder "Nincs import" does not begin
  // with "Import" either, and a card never tried would show an error.
  state.has_error = state.latest_attempt && !status_begins_with_import(state.latest_attempt->status);
  return state;
}

}  // namespace

std::vector<ImportGroupState> registry_groups(Session& session) {
  std::vector<ImportGroupState> groups;
  groups.reserve(IMPORT_GROUPS.size());
  for (const ImportGroup& group : IMPORT_GROUPS) {
    // The reference is used only until the next emplace_back, and the reserve above rules out
    // reallocation.
    ImportGroupState& out = groups.emplace_back(ImportGroupState{group.name, group.description, {}});
    out.cards.reserve(group.cards.size());
    for (const ImportCard& card : group.cards) out.cards.push_back(card_state(session, card));
  }
  return groups;
}

std::vector<ComparisonSourceReadiness> comparison_source_readiness(Session& session) {
  std::vector<ComparisonSourceReadiness> out;
  for (const SourceLabel& source : KIR_COMPARISON_SOURCE_LABELS) {
    out.push_back({source.key, source.label, _ready_kir_source(session, source.key)});
  }
  for (const SourceLabel& source : COMPARISON_SOURCE_LABELS) {
    out.push_back({source.key, source.label, !_ready_global_source_ids(session, source.key).empty()});
  }
  return out;
}

}  // namespace dorvas
