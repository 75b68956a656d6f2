/*
 * Answers counting questions about the findings in data_quality_issues without writing anything.
 * Two of the queries keep to open_finding_condition; the other two take in findings of every
 * status. Text cells are read through stored_text, while count_open_findings leaves its counting
 * to the session.
 */
#include "app/findings/finding_reads.h"

#include "app/db/query.h"
#include "app/findings/open_findings.h"
#include "app/models/schema.h"

namespace dorvas {

namespace {

// One result of every finding of a large year costs several times more in allocation than the same rows
// read in slices by id.
constexpr std::int64_t kSeveritySlice = 2000;

// The reference may point into `row`, so it must not outlive that row; the fallback is static so
// that it stays valid after the return.
const std::string& stored_text(const Row& row, std::size_t index) {
  static const std::string empty;
  const auto* text = std::get_if<std::string>(&row.at(index));
  return text ? *text : empty;
}

}  // namespace

std::vector<OpenFindingHead> open_finding_heads(Session& session) {
  Query query(require_table("data_quality_issues"));
  query.select_columns({"entity_type", "check_key", "severity", "title"}).where(open_finding_condition());
  std::vector<OpenFindingHead> out;
  for (const Row& row : session.select(query))
    out.push_back({stored_text(row, 0), stored_text(row, 1), stored_text(row, 2), stored_text(row, 3)});
  return out;
}

std::int64_t count_open_findings(Session& session, std::vector<Value> severities) {
  Query query(require_table("data_quality_issues"));
  query.where_in("severity", std::move(severities)).where(open_finding_condition());
  return session.count(query);
}

std::map<std::string, std::int64_t> findings_by_severity(Session& session) {
  Query query(require_table("data_quality_issues"));
  query.select_columns({"severity"});
  std::map<std::string, std::int64_t> out;
  for (const Row& row : session.select(query)) ++out[stored_text(row, 0)];
  return out;
}

void for_each_finding_severity(
    Session& session,
    const std::function<void(const std::string& severity, const std::string& status)>& visit) {
  // Each slice resumes after the highest id of the one before, which the ordering puts in its last
  // row. With 4500 findings the slices hold 2000, 2000 and 500 rows and the short one ends the
  // loop; with exactly 4000 a third, empty slice does.
  for (std::int64_t last_id = 0;;) {
    Query slice(require_table("data_quality_issues"));
    slice.select_columns({"id", "severity", "status"})
        .where("id", Op::gt, last_id)
        .order_by("id")
        .limit(kSeveritySlice);
    const std::vector<Row> rows = session.select(slice);
    for (const Row& row : rows) visit(stored_text(row, 1), stored_text(row, 2));
    if (rows.size() < static_cast<std::size_t>(kSeveritySlice)) break;
    last_id = std::get<std::int64_t>(rows.back().at(0));
  }
}

}  // namespace dorvas
