#pragma once
// The report cards (each report's readiness from the imported sources) and the overview of five metrics
// and five charts that the report files print beside every report.
//
// Only reads. Threads: single-threaded, like the Session. DatabaseError passes to the caller.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/db/session.h"
#include "app/services/reports/report_catalogue.h"
#include "app/services/reports/report_data.h"

namespace dorvas {

// The readiness of one report. Status and class by the first rule that applies:
//   a required source is missing                 "Adatforrás hiányzik"  missing
//   the kind is not_available                     "Később"               later
//   an optional source is missing                 "Részben számolható"   attention
//   no rows (and not one of the two summaries)    "Elérhető"             ready
//   otherwise                                     "Generálható"          ready
struct ReportCard {
  ReportDefinition definition;
  std::int64_t row_count = 0;  // the payload's, when the report can be generated; else 0
  std::string status;
  std::string status_class;
  std::string explanation;
  bool can_export = false;  // can be generated, and its outputs hold "excel" or "pdf"
  bool can_view = false;    // can be generated, its outputs hold "view" and it has a route
  std::vector<std::string> outputs;
  std::vector<std::string> source_labels;  // of the required sources; "Helyi DORVAS adatbázis" without any
  std::vector<std::string> optional_source_labels;
  std::vector<std::string> missing_sources;  // labels of the required sources not available
  std::string search_text;                   // title, description, group and every source label, lower-cased
};

// `_report_card`.
ReportCard _report_card(Session& db, const ReportDefinition& definition);
ReportCard _report_card(ReportData& data, const ReportDefinition& definition);

// The most labels a chart shows: report_group_counts keeps that many, the PDF draws no more.
inline constexpr std::size_t kReportChartRows = 7;

// One label of an overview chart with its count and its share of all records counted.
struct ReportChartRow {
  std::string label;
  std::int64_t count = 0;
  double percentage = 0.0;
};

struct ReportChart {
  std::string title;
  std::vector<ReportChartRow> rows;
};

struct ReportMetric {
  std::string label;
  std::variant<std::int64_t, std::string> value;
  std::string hint;
};

struct ReportsOverview {
  std::vector<ReportMetric> metrics;  // five
  std::vector<ReportChart> charts;    // five
  std::int64_t students = 0;
  std::int64_t active_students = 0;
  std::int64_t employees = 0;
  std::int64_t active_employees = 0;
  std::int64_t issues = 0;  // every finding, whatever its status
};

// The group counts of an overview chart: a missing or empty value counts as "Nincs adat", any other as its
// text trimmed of blanks; the seven most frequent labels, most frequent first, equal counts in order of
// first occurrence; each share of all values (share_percentage).
std::vector<ReportChartRow> report_group_counts(const std::vector<std::optional<std::string>>& values);

// `reports_overview`.
ReportsOverview reports_overview(Session& db);
ReportsOverview reports_overview(ReportData& data);

}  // namespace dorvas
