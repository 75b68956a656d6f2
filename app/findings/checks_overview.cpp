/*
 * Condenses the stored findings into overall counters and a sorted list of groups, in one pass
 * over the table. Each row is reduced to its combination of entity type, rule id, severity and
 * field name; the costly work, such as the catalogue lookup and the filter tests, is done once per
 * combination and cached for the call. Rows then update the counters and, if they pass the
 * filters, their group. Sorting comes last because the cache refers to groups by index. A finished
 * overview can be searched for one rule with first_group_with_rule.
 */
#include "app/findings/checks_overview.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "app/core/unicode_text.h"
#include "app/findings/check_catalogue.h"
#include "app/findings/finding_scope.h"
#include "app/findings/finding_status.h"
#include "app/models/schema.h"

namespace dorvas {
namespace {

// Findings are read in slices of this many rows (by id), which keeps each result small: one result of
// every finding of a large school year costs several times more in allocation than the same rows read
// in slices.
constexpr std::int64_t kSlice = 2000;

// What every finding of one (entity type, rule id, stored severity, field name) shares.
struct Combination {
  std::size_t group = 0;           // index into the groups, when `filtered_in`
  bool filtered_in = false;        // passes the scope and severity filters
  bool counts_as_missing = false;  // rule id with "missing", or catalogue title with "hiány"
  int severity_kind = -1;          // 0 Kritikus, 1 Figyelmeztetés, 2 Gyanús adat, else -1
};

bool contains_text(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// A cell that holds no string, such as a NULL, reads as empty text. The static string gives the
// returned reference something lasting to point to.
const std::string& text_at(const Row& row, std::size_t index) {
  static const std::string empty;
  const std::string* text = std::get_if<std::string>(&row.at(index));
  return text ? *text : empty;
}

}  // namespace

ChecksOverview read_checks_overview(Session& session, const ChecksOverviewFilters& filters) {
  ChecksOverview overview;
  std::unordered_map<std::string, Combination> combinations;
  std::map<std::tuple<std::string, std::string, std::string, std::string>, std::size_t> group_index;
  std::unordered_map<std::string, bool> open_statuses;  // stored status -> canonical "Hiba"
  std::string key;
  const bool status_filter = filters.status == ERROR_STATUS || filters.status == NOT_ERROR_STATUS;

  // Paging continues after the last id seen instead of using an offset, so it relies on the order
  // by id, and on ids above 0 for the first slice.
  for (std::int64_t last_id = 0;;) {
    Query slice(require_table("data_quality_issues"));
    slice.select_columns({"id", "entity_type", "check_key", "severity", "field_name", "status", "title"})
        .where("id", Op::gt, last_id)
        .order_by("id")
        .limit(kSlice);
    const std::vector<Row> rows = session.select(slice);
    for (const Row& row : rows) {
      const std::int64_t id = std::get<std::int64_t>(row.at(0));
      const std::string& entity_type = text_at(row, 1);
      const std::string& check_key = text_at(row, 2);
      const std::string& severity = text_at(row, 3);
      const std::string* field = std::get_if<std::string>(&row.at(4));
      const std::string& status = text_at(row, 5);
      const std::string& stored_title = text_at(row, 6);

      // The separator keeps neighbouring parts apart: "ab" with "c" and "a" with "bc" give
      // different keys. The other separator below marks a NULL field name, so it differs from an
      // empty one.
      key.assign(entity_type).append(1, '\x1f').append(check_key).append(1, '\x1f').append(severity);
      key.append(1, field ? '\x1f' : '\x1e').append(field ? *field : std::string());
      auto combination = combinations.find(key);
      if (combination == combinations.end()) {
        Combination c;
        const std::string title =
            finding_copy_for_values(entity_type, check_key,
                                    field ? std::optional<std::string_view>(*field) : std::nullopt, severity)
                .title;
        // Case folding matters because many titles start with a capital "Hiányzik". The title also
        // catches rules such as part_time_without_weekly_hours, whose key lacks "missing".
        c.counts_as_missing = contains_text(check_key, "missing") || contains_text(case_fold(title), "hiány");
        c.severity_kind = severity == "Kritikus"         ? 0
                          : severity == "Figyelmeztetés" ? 1
                          : severity == "Gyanús adat"    ? 2
                                                         : -1;
        c.filtered_in = finding_in_scope(entity_type, check_key, filters.scope) &&
                        (filters.severity.empty() || severity == filters.severity);
        if (c.filtered_in) {
          // Groups are keyed by title, not field name, so combinations with different field names
          // but the same title share one group.
          auto [at, added] =
              group_index.try_emplace({entity_type, check_key, severity, title}, overview.groups.size());
          if (added) overview.groups.push_back(ChecksOverviewGroup{entity_type, check_key, severity, title});
          c.group = at->second;
        }
        combination = combinations.emplace(key, c).first;
      }
      auto open_it = open_statuses.find(status);
      if (open_it == open_statuses.end()) {
        open_it = open_statuses.emplace(status, canonical_finding_status(status) == ERROR_STATUS).first;
      }
      const bool open = open_it->second;
      const Combination& c = combination->second;

      // The overall counters are updated before any filter is applied, so they describe all
      // findings whatever the caller filters by.
      if (open) {
        ++overview.errors;
        if (c.severity_kind == 0) ++overview.critical;
        if (c.severity_kind == 1) ++overview.warnings;
        if (c.severity_kind == 2) ++overview.suspicious;
        if (c.counts_as_missing) ++overview.missing;
      } else {
        ++overview.not_errors;
      }

      if (!c.filtered_in) continue;
      if (status_filter && open != (filters.status == ERROR_STATUS)) continue;
      ChecksOverviewGroup& group = overview.groups[c.group];
      if (group.errors + group.not_errors == 0 || stored_title < group.first_stored_title) {
        group.first_stored_title = stored_title;  // ids rise, so an equal title keeps the earlier finding
        group.first_id = id;
      }
      (open ? group.errors : group.not_errors) += 1;
    }
    // A short slice is the last one. With exactly 2000 rows in total, a second query returns
    // nothing and the loop ends here, before rows.back() would touch an empty vector.
    if (rows.size() < static_cast<std::size_t>(kSlice)) break;
    last_id = std::get<std::int64_t>(rows.back().at(0));
  }

  // Groups the filters left empty (a status filter) are no rows.
  std::erase_if(overview.groups, [](const ChecksOverviewGroup& g) { return g.errors + g.not_errors == 0; });
  std::sort(overview.groups.begin(), overview.groups.end(),
            [](const ChecksOverviewGroup& a, const ChecksOverviewGroup& b) {
              // Groups with open errors come first, since false sorts before true; then the more
              // severe, then those with more errors. The remaining keys make ties repeatable.
              return std::make_tuple(a.errors == 0, severity_rank(a.severity), -a.errors,
                                     std::string_view(a.title), std::string_view(a.severity),
                                     std::string_view(a.first_stored_title), a.first_id) <
                     std::make_tuple(b.errors == 0, severity_rank(b.severity), -b.errors,
                                     std::string_view(b.title), std::string_view(b.severity),
                                     std::string_view(b.first_stored_title), b.first_id);
            });
  return overview;
}

// Returns null if no group has the rule. The pointer refers into overview.groups, so it lasts only
// as long as that vector is unchanged. The choice compares severity as text and does not depend on
// the display order.
const ChecksOverviewGroup* first_group_with_rule(const ChecksOverview& overview, std::string_view check_key) {
  const ChecksOverviewGroup* first = nullptr;
  for (const ChecksOverviewGroup& group : overview.groups) {
    if (group.check_key != check_key) continue;
    if (!first || std::tie(group.severity, group.first_stored_title, group.first_id) <
                      std::tie(first->severity, first->first_stored_title, first->first_id))
      first = &group;
  }
  return first;
}

}  // namespace dorvas
