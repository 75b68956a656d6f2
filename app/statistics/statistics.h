#pragma once
// The statistics page's two builders: the analytics (`statistics_dashboard`: hero counts, focus cards,
// charts) and the grouping views (`statistics_views`), over the registry data of the selected school year.
//
// Reading. Everything comes from one read of the year (`read_statistics_data`): the students and the
// employees once each, only the columns the builders use; the findings in slices by id, kept only as
// counts; the import batches of the year newest first (by creation time, then by id), timetable projects'
// batches included. So a page asks a fixed number of queries for any size of year but the findings, which
// take one query per slice. The session's school-year scope confines every read; nothing is written or
// cached.
//
// Open findings. A finding is open when its status folds to "Hiba" (canonical_finding_status): the
// in-memory rule, so "elfogadva " with a trailing blank is not open here although database-side counts
// still take it as open.
//
// Threads: single-threaded, like the Session. Database failures (DatabaseError) pass to the caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/db/row.h"
#include "app/db/session.h"
#include "app/services/import_registry/import_history.h"
#include "app/statistics/grouping.h"

namespace dorvas {

// ---- What one read of the year holds -------------------------------------------------------------------

// One label counted in the order of first occurrence.
class Tally {
 public:
  void add(std::string_view label, std::int64_t count = 1);
  // The labels with their counts, in order of first occurrence.
  const std::vector<std::pair<std::string, std::int64_t>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::int64_t>> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // label -> its entry
};

struct FindingCounts {
  std::int64_t total = 0;
  std::int64_t open_critical = 0;  // open, severity "Kritikus"
  std::int64_t open_warnings = 0;  // open, severity "Figyelmeztetés" or "Gyanús adat"
  Tally severities;                // every finding's stored severity, "Nincs adat" when empty
};

struct StatisticsData {
  std::vector<Row> students;   // in ascending id; the columns STATISTICS_STUDENT_COLUMNS
  std::vector<Row> employees;  // in ascending id; the columns STATISTICS_EMPLOYEE_COLUMNS
  FindingCounts findings;
  std::vector<ImportBatchFacts> batches;  // newest first
};

extern const std::vector<std::string> STATISTICS_STUDENT_COLUMNS;
extern const std::vector<std::string> STATISTICS_EMPLOYEE_COLUMNS;

StatisticsData read_statistics_data(Session& session);

// ---- The analytics ---------------------------------------------------------------------------------------

struct StatisticsHero {
  std::int64_t students = 0;
  std::int64_t active_students = 0;
  std::int64_t employees = 0;
  std::int64_t active_employees = 0;
  std::int64_t imports = 0;  // import batches whose status begins with "Import", whatever their counts
  std::int64_t issues = 0;   // every finding, reviewed or not
};

struct FocusCard {
  std::string title;
  std::int64_t value = 0;
  std::string unit;
  std::string hint;
  std::string href;
  std::string tone;  // danger, success, info, neutral
};

struct ChartRow {
  std::string label;
  std::int64_t count = 0;
  double percentage = 0.0;  // share of the chart's total
  std::string href;         // the list page the row opens
};

struct Chart {
  std::string title;
  std::string subtitle;
  std::vector<ChartRow> rows;
  std::string href;
  std::string tone;  // student, employee, quality, source
};

struct StatisticsDashboard {
  StatisticsHero hero;
  std::vector<FocusCard> focus_cards;  // four
  std::vector<Chart> charts;           // eight
};

// A counter chart keeps this many rows: the most frequent values, equal counts in order of first
// occurrence.
inline constexpr std::size_t CHART_ROW_LIMIT = 6;

StatisticsDashboard statistics_dashboard(const StatisticsData& data);
StatisticsDashboard statistics_dashboard(Session& session);

// ---- The grouping views ----------------------------------------------------------------------------------

struct GroupingView {
  std::string title;
  std::vector<GroupingRow> rows;
  std::string entity;  // "students" or "employees": the list page
  std::string filter;  // the list page's query parameter the grouping corresponds to ("quick" for fixed rows)
  // Filters of the list page that every row of the view shares ("SNI nem szerint": is_sni=igen).
  std::vector<std::pair<std::string, std::string>> shared_filters;
  // Fixed rows that count people and are no shares ("Szünetelő", "Vezető", ...): their percentage is 0.
  bool is_fixed = false;
};

struct StatisticsViews {
  std::vector<GroupingView> student;   // 15
  std::vector<GroupingView> employee;  // 11
};

StatisticsViews statistics_views(const StatisticsData& data);
StatisticsViews statistics_views(Session& session);

// The query parameters of the view's list page that select exactly the people of `row`, or none where
// no filter of that page does: "Nincs adat" rows, the work-time and duration groupings (the lists read no
// such parameter), and values the lists cannot take back (a blank text, a negative age). The list pages
// read an age as `age_min` and `age_max`, weekly hours as `weekly_hours_min` and `weekly_hours_max`, a
// flag as "igen" or "nem", and the fixed rows as their quick filters.
std::optional<std::vector<std::pair<std::string, std::string>>> view_row_filters(const GroupingView& view,
                                                                                 const GroupingRow& row);

}  // namespace dorvas
