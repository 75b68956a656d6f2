/*
 * Matches wanted findings against stored ones by a text key and changes only what differs. Stored
 * rows are grouped by key, each wanted finding uses up at most one of them, and what remains on
 * either side becomes deletions or additions. Deletions come first, then the kept rows take their
 * review status, then the new findings are added. The working lists hold pointers into `existing`
 * and `wanted`, so both must stay unchanged during the call.
 */
#include "app/checks/finding_sync.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/db/session_info.h"
#include "app/findings/check_catalogue.h"
#include "app/findings/finding_decision_snapshot.h"
#include "app/findings/finding_lifecycle.h"
#include "app/findings/many_findings.h"
#include "app/importers/row_sync.h"
#include "app/models/schema.h"

namespace dorvas {
namespace {

std::string finding_key(std::string_view entity_type, std::optional<std::int64_t> entity_id,
                        std::string_view check_key, const std::optional<std::string>& field_name,
                        const std::optional<std::string>& raw, const std::optional<std::string>& normalized,
                        const FindingCopy& copy) {
  std::string key;
  append_key_field(key, entity_type);
  append_key_field(key, entity_id);
  append_key_field(key, check_key);
  append_key_field(key, field_name);
  append_key_field(key, raw);
  append_key_field(key, normalized);
  append_key_field(key, copy.title);
  append_key_field(key, copy.found);
  append_key_field(key, copy.severity);
  return key;
}

}  // namespace

void sync_findings(Session& session, const std::vector<DataQualityIssue>& existing,
                   const std::vector<WantedFinding>& wanted) {
  const TableDef& findings = require_table("data_quality_issues");
  std::unordered_map<std::string, std::vector<const DataQualityIssue*>> stored;
  // Filled backwards so that taking from the back uses the earliest row: of equal stored rows 3
  // and 8, given in that order, one wanted finding keeps 3 and leaves 8 to be deleted.
  for (auto it = existing.rbegin(); it != existing.rend(); ++it) {
    stored[finding_key(it->entity_type, it->entity_id, it->check_key, it->field_name, it->raw_value,
                       it->normalized_value, FindingCopy{it->title, it->description, {}, {}, it->severity})]
        .push_back(&*it);
  }
  FindingDecisionSnapshot* snapshot =
      session.info().object<FindingDecisionSnapshot>(info_keys::FINDING_REGENERATION_PRESERVATION);

  std::vector<const WantedFinding*> additions;
  std::vector<std::pair<const DataQualityIssue*, const WantedFinding*>> kept;
  for (const WantedFinding& finding : wanted) {
    // The title, description and severity are worked out anew, so a stored finding whose wording
    // has since changed no longer matches and is replaced.
    const FindingCopy copy =
        finding_copy_for_values(finding.entity_type, finding.check_key, finding.field_name);
    auto found =
        stored.find(finding_key(finding.entity_type, finding.entity_id, finding.check_key, finding.field_name,
                                finding.raw_value, finding.normalized_value, copy));
    if (found != stored.end() && !found->second.empty()) {
      kept.emplace_back(found->second.back(), &finding);
      found->second.pop_back();
    } else {
      additions.push_back(&finding);
    }
  }
  std::vector<std::int64_t> stale;
  for (const auto& [key, rows] : stored) {
    for (const DataQualityIssue* row : rows) stale.push_back(row->id);
  }
  // The map has no fixed order; sorting makes the deletion order the same on each run.
  std::sort(stale.begin(), stale.end());
  delete_ids(session, findings, stale);

  // With no open snapshot the kept rows hold on to their status.
  if (snapshot != nullptr && !kept.empty()) {
    std::vector<DataQualityIssue> kept_rows;
    kept_rows.reserve(kept.size());
    for (const auto& [row, finding] : kept) kept_rows.push_back(*row);
    const std::vector<std::string> fingerprints = finding_fingerprints(session, kept_rows);
    for (std::size_t i = 0; i < kept_rows.size(); ++i) {
      // The fingerprints are used by index, in the order of kept_rows, which is the wanted order.
      // The status is written only when it differs, so an unchanged decision causes no write.
      const std::string status = snapshot->take(fingerprints[i]);
      if (status != kept_rows[i].status) session.update_row(findings, kept_rows[i].id, {{"status", status}});
    }
  }
  std::vector<NewFinding> added;
  added.reserve(additions.size());
  for (const WantedFinding* finding : additions) {
    added.push_back(NewFinding{finding->entity_type, finding->entity_id, finding->check_key,
                               std::string_view(), std::string_view(finding->field_name),
                               finding->raw_value ? Value(*finding->raw_value) : Value(),
                               finding->normalized_value ? Value(*finding->normalized_value) : Value()});
  }
  add_findings(session, added);
}

}  // namespace dorvas
