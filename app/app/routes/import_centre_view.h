#pragma once
// The import centre's view model: its batches, card groups, preview of a pending file, KIR cards, the
// cards still to come and the registry counts, as template data. Everything is read through the caller's
// Session (the selected school year); nothing is written.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/statistics/dashboard_counts.h"

namespace dorvas {

struct ImportPreview;

// A batch as the cards and the datastore page show it (null for none): its counts, status, source label,
// success flag and creation time in display form.
nlohmann::json import_batch_view(const std::optional<ImportBatch>& batch);

// A card's importance as the page groups it: `type` "required" (the text holds "telez", as in
// "Kötelező", in any letter case), "optional" ("opcion"), else "recommended"; `label` "Kötelező",
// "Opcionális", or for a recommended card its own text ("Ajánlott" when empty).
struct ImportCardImportance {
  std::string_view type;
  std::string label;
  bool operator==(const ImportCardImportance&) const = default;
};
ImportCardImportance import_card_importance(std::string_view importance);

// `_import_center_groups`: the catalogue's groups with their implemented cards, each group's open cards
// first (required, recommended, a failed latest attempt whatever its importance, the others; then their
// place in the group), then its uploaded ones; groups without a card are left out. `preview_type` marks
// the previewed card.
nlohmann::json import_center_groups_view(Session& session, std::string_view preview_type);

// The preview of a pending file: its facts, the first rows as a table (the keys in their first order of
// appearance as the header), and for the KIR exports the matched and missing required headers.
nlohmann::json import_preview_view(const ImportPreview& preview);

// The two KIR cards with their download hints (naming the registry address setting).
nlohmann::json kir_cards_view(Session& session);

// The cards of sources still to come.
nlohmann::json future_cards_view();

// The registry counts of the school year, with `has_field_conflicts` because the templates cannot tell 0
// from another number.
nlohmann::json registry_summary_view(Session& session);

// The headline counts (dashboard_counts) for the templates, with `has_critical_issues` and `has_warnings`
// beside their numbers and `last_import` as import_batch_view (null before the first import).
nlohmann::json dashboard_counts_view(const DashboardCounts& counts);

}  // namespace dorvas
