/*
 * Selects findings, turns each into a row of display texts and hands the rows to write_xlsx, which
 * saves, logs and commits. The selection narrows twice: the query filters on exact column values,
 * then finding_matches applies the full set of filters to each loaded finding. Cells meet their
 * headers by position only, so issue_export_row and ISSUE_EXPORT_HEADERS must change together.
 */
#include "app/services/exports/issue_export.h"

#include <stdexcept>

#include "app/findings/finding_display.h"
#include "app/findings/finding_scope.h"
#include "app/findings/finding_status.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/exports/export_log.h"
#include "app/services/exports/list_workbook.h"

namespace dorvas {
namespace {

const TableDef& findings_table() {
  static const TableDef& table = require_table("data_quality_issues");
  return table;
}

}  // namespace

// Repeats the three exact comparisons of the query, so the answer is also complete for a finding
// that was loaded some other way. The scope is passed on even when it is empty, which leaves that
// case to finding_in_scope.
bool finding_matches(const DataQualityIssue& finding, const IssueExportFilters& filters) {
  if (!filters.check_key.empty() && finding.check_key != filters.check_key) return false;
  if (!filters.entity_type.empty() && finding.entity_type != filters.entity_type) return false;
  if (!filters.severity.empty() && finding.severity != filters.severity) return false;
  // The stored status is brought to its canonical form before the comparison, but the filter's
  // text is compared as it stands. A text that is_writable_finding_status rejects narrows nothing.
  if (is_writable_finding_status(filters.status) &&
      canonical_finding_status(finding.status) != filters.status) {
    return false;
  }
  return finding_in_scope(finding.entity_type, finding.check_key, filters.scope);
}

std::vector<DataQualityIssue> exported_findings(Session& session, const IssueExportFilters& filters) {
  Query query(findings_table());
  // The exact narrowings run in the database; status and scope need the in-memory rules.
  if (!filters.check_key.empty()) query.where_eq("check_key", filters.check_key);
  if (!filters.entity_type.empty()) query.where_eq("entity_type", filters.entity_type);
  if (!filters.severity.empty()) query.where_eq("severity", filters.severity);
  // The id breaks ties between findings with equal severity and title, so repeated exports list
  // them in the same order.
  query.order_by("severity").order_by("title").order_by("id");

  std::vector<DataQualityIssue> findings;
  for (const Row& row : session.select(query)) {
    DataQualityIssue finding = from_row<DataQualityIssue>(row.values());
    if (finding_matches(finding, filters)) findings.push_back(std::move(finding));
  }
  return findings;
}

std::vector<Value> issue_export_row(const DataQualityIssue& finding) {
  std::vector<Value> row;
  row.reserve(ISSUE_EXPORT_HEADERS.size());
  row.emplace_back(display_entity_label(finding.entity_type));
  // A missing id still takes up its cell; leaving it out would shift the severity and everything
  // after it one column to the left.
  if (finding.entity_id) {
    row.emplace_back(*finding.entity_id);
  } else {
    row.emplace_back();
  }
  row.emplace_back(finding.severity);
  row.emplace_back(std::string(canonical_finding_status(finding.status)));
  row.emplace_back(display_issue_title(finding));
  row.emplace_back(display_issue_description(finding));
  row.emplace_back(display_issue_reason(finding));
  row.emplace_back(display_issue_action(finding));
  row.emplace_back(display_field_label(finding.field_name));
  row.emplace_back(display_issue_excel_value(finding));
  row.emplace_back(display_issue_dorvas_value(finding));
  return row;
}

std::filesystem::path export_issues(Session& session, const IssueExportFilters& filters) {
  std::vector<std::vector<Value>> rows;
  for (const DataQualityIssue& finding : exported_findings(session, filters)) {
    rows.push_back(issue_export_row(finding));
  }
  const std::vector<std::string> headers(ISSUE_EXPORT_HEADERS.begin(), ISSUE_EXPORT_HEADERS.end());
  // Without a destination the file gets a generated name in the export folder. When no finding
  // matches, the workbook is still written, with the header row alone.
  return write_xlsx(session, ISSUE_EXPORT_TYPE, ISSUE_EXPORT_SHEET, headers, std::move(rows));
}

std::filesystem::path export_issues(Session& session, std::string_view check_key,
                                    std::string_view entity_type, std::string_view severity,
                                    std::string_view status, std::string_view scope) {
  // The initialiser is positional and its members are all strings, so a swapped pair would still
  // compile; keep the order of IssueExportFilters.
  return export_issues(
      session, IssueExportFilters{std::string(check_key), std::string(entity_type), std::string(severity),
                                  std::string(status), std::string(scope)});
}

}  // namespace dorvas
