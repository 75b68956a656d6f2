#pragma once
// The headline counts of the selected school year: the dashboard's number tiles, the data-store page and
// the setup wizard's summary. Timetable targets and assignments are those of the year's active timetable
// project (peek_active_workspace), every project's only while the year has none.
//
// Reads only, through the session (so inside its school year): the active project is looked up, never
// stored. A fixed number of queries. Single-threaded, like the Session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

struct DashboardCounts {
  std::int64_t students = 0;
  std::int64_t employees = 0;
  std::int64_t classes = 0;  // active class targets
  std::int64_t groups = 0;   // active group targets (GROUP_TARGET_TYPES)
  // The mean student count of the class targets that have one, to one fractional digit.
  std::optional<double> class_average_size;
  std::int64_t group_type_count = 0;  // distinct non-empty categories of the active group targets
  std::int64_t pedagogues = 0;
  std::int64_t noks = 0;
  std::int64_t other_employees = 0;
  std::int64_t timetable_assignments = 0;
  std::string timetable_export_status;  // "Kész" / "Nincs export"
  std::string timetable_export_hint;    // "Utolsó KRÉTA export elérhető" / "Még nincs KRÉTA export"
  std::int64_t active_students = 0;
  std::int64_t active_employees = 0;
  std::int64_t sni = 0;
  std::int64_t btmn = 0;
  std::int64_t individual_work_schedule = 0;
  std::int64_t guest_students = 0;
  std::int64_t leaders = 0;
  std::int64_t deputy_leaders = 0;
  std::int64_t part_time_employees = 0;
  std::int64_t critical_issues = 0;  // open "Kritikus" findings
  std::int64_t warnings = 0;         // open "Figyelmeztetés" and "Gyanús adat" findings
  // The newest successful registry import (a supported source key, a recorded source file, both of no
  // timetable project); none before the first.
  std::optional<ImportBatch> last_import;
};

// `dashboard_counts`.
DashboardCounts dashboard_counts(Session& session);
// `setup_summary`: the setup wizard's name for the same counts.
DashboardCounts setup_summary(Session& session);

// The employee groups of the headline counts.
enum class EmployeeGroup { pedagogue, noks, other };

// The group of an employee by the job category and job title joined by a blank, decomposed (NFKD),
// lower-cased and stripped of combining marks (blanks and punctuation kept): "noks", or all three of
// "nevelo", "oktato" and "munkat kozvetlenul segito", is NOKS; else any of "pedagog", "tanar", "tanito",
// "oktato", "gyogypedagog", "ovodapedagog" is a pedagogue; else other.
EmployeeGroup employee_group(std::optional<std::string_view> job_category,
                             std::optional<std::string_view> job_title);

// `_job_text`: the folded job text the groups are read from.
std::string _job_text(std::optional<std::string_view> job_category,
                      std::optional<std::string_view> job_title);

}  // namespace dorvas
