/*
 * Builds one JSON summary from three separate counts: the item statuses on the preparation pages,
 * the newest import batch of each main source, and the severities of the findings.
 * kirstat_overview tallies the items first, lets the helpers add up sources and findings through
 * reference parameters, and then sums up each page on its own. The results stand side by side;
 * only export_ready joins two of them.
 */
#include "app/statistics/kirstat_overview.h"

#include <cmath>
#include <map>
#include <string>
#include <string_view>

#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/findings/finding_reads.h"
#include "app/importers/source_queries.h"
#include "app/models/import_catalogue.h"

namespace dorvas {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kSourceKeys[] = {"student",        "employee",        "kirstat_full",
                                            "kreta_students", "kreta_employees", "kreta_classes",
                                            "kreta_groups",   "kreta_subjects",  "kreta_rooms"};

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts)
    if (text.find(part) != std::string_view::npos) return true;
  return false;
}

// Adds to `ready` and does not reset it, so the caller has to start it at 0; count_findings treats
// its counters the same way.
json source_records(Session& db, std::int64_t& ready) {
  json sources = json::array();
  for (std::string_view key : kSourceKeys) {
    const ImportCard* card = import_card(key);
    // A key without a card is left out of the list, and so also out of missing_source_count, which
    // is worked out from the list's length.
    if (!card) continue;
    const std::optional<ImportBatch> batch = latest_batch(db, key);
    // True only when a batch exists, which is why the record below may read `batch` wherever this
    // holds.
    const bool imported = batch && batch->status.starts_with("Import");
    ready += imported ? 1 : 0;
    sources.push_back({{"key", key},
                       {"name", card->name},
                       {"status", imported ? "Rendben" : "Hiányzik"},
                       {"state", imported ? "ready" : "missing"},
                       {"last_import", imported ? stored_datetime_text(batch->created_at) : ""},
                       {"rows", imported ? batch->imported_count : 0}});
  }
  return sources;
}

void count_findings(Session& db, std::int64_t& errors, std::int64_t& warnings) {
  // Severities are few distinct texts; fold each once.
  for (const auto& [severity, count] : findings_by_severity(db)) {
    const std::string lower = lower_case(severity);
    // The two tests are independent: a severity holding words of both lists adds to both counters,
    // and one holding none adds to neither.
    if (contains_any(lower, {"hiba", "kritikus", "error"})) errors += count;
    if (contains_any(lower, {"figyelmezt", "gyanús", "warning"})) warnings += count;
  }
}

}  // namespace

json kirstat_overview(Session& db, const std::vector<KirstatPage>& given) {
  const std::vector<KirstatPage> built = given.empty() ? kirstat_pages(db) : std::vector<KirstatPage>{};
  const std::vector<KirstatPage>& pages = given.empty() ? built : given;
  std::map<std::string_view, std::int64_t> by_status;
  std::int64_t total = 0;
  for (const KirstatPage& page : pages) {
    for (const KirstatItem& item : page.items) {
      ++total;
      // The keys view the status constants, not the items' own texts. An item with a status
      // outside the list raises only the total and so lowers the percentage.
      for (std::string_view status : KIRSTAT_ITEM_STATUSES)
        if (item.status == status) ++by_status[status];
    }
  }
  // Reading through [] gives 0 for a status that did not occur. With 4 calculable and 2 partly
  // calculable among 8 items, the percentage below is (4 + 1.1) / 8 × 100 = 63.75, rounded to 64.
  const std::int64_t calculable = by_status[KIRSTAT_CALCULABLE];
  const std::int64_t partly = by_status[KIRSTAT_PARTLY_CALCULABLE];
  const std::int64_t manual_check = by_status[KIRSTAT_MANUAL_CHECK];
  const std::int64_t missing_export = by_status[KIRSTAT_MISSING_EXPORT];
  // nearbyint rounds an exact tie to the even neighbour in the default rounding mode.
  const std::int64_t completion =
      total == 0
          ? 0
          : static_cast<std::int64_t>(std::nearbyint((static_cast<double>(calculable) + 0.55 * partly) /
                                                     static_cast<double>(total) * 100.0));

  std::int64_t source_ready = 0;
  json sources = source_records(db, source_ready);
  const auto source_count = static_cast<std::int64_t>(sources.size());
  std::int64_t errors = 0, warnings = 0;
  count_findings(db, errors, warnings);

  json groups = json::array();
  for (const KirstatPage& page : pages) {
    // Only the first separator splits: "A - B - C" gives the name "A" and the description "B - C",
    // the 3 skipping the separator itself.
    const std::size_t split = page.title.find(" - ");
    const std::string name = split == std::string::npos ? page.title : page.title.substr(0, split);
    const std::string description = split == std::string::npos ? page.title : page.title.substr(split + 3);
    std::int64_t ready = 0;
    // A partly calculable item is pending here, although it adds 0.55 to the overall percentage.
    for (const KirstatItem& item : page.items) ready += item.status == KIRSTAT_CALCULABLE ? 1 : 0;
    const auto items = static_cast<std::int64_t>(page.items.size());
    const std::int64_t pending = items - ready;
    // With 2 of 5 items ready, 3 are pending and the state is attention. A page without items has
    // nothing pending and is ready.
    groups.push_back({{"key", page.key},
                      {"name", name},
                      {"description", description},
                      {"ready", ready},
                      {"total", items},
                      {"pending", pending},
                      {"state", pending == 0 ? "ready"
                                : ready > 0  ? "attention"
                                             : "missing"}});
  }

  // Warnings, missing sources and items to be checked by hand do not hold back export_ready.
  return {{"total_items", total},
          {"completion_percent", completion},
          {"automatically_calculated", calculable},
          {"manual_needed", partly + manual_check},
          {"missing_export_items", missing_export},
          {"errors", errors},
          {"warnings", warnings},
          {"sources", std::move(sources)},
          {"source_ready_count", source_ready},
          {"missing_source_count", source_count - source_ready},
          {"form_groups", std::move(groups)},
          {"export_ready", errors == 0 && missing_export == 0}};
}

}  // namespace dorvas
