/*
 * Fills one DashboardCounts from the session's school year. Students and employees are each read
 * once as a few columns and tallied row by row; targets and teaching assignments are limited to
 * the active timetable project, which is looked up first. Export state, open findings and the
 * newest import come from separate queries. Employees are sorted into groups by searching their
 * folded job text for key words.
 */
#include "app/statistics/dashboard_counts.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/findings/finding_reads.h"
#include "app/importers/source_queries.h"
#include "app/models/import_catalogue.h"
#include "app/services/exports/export_log.h"
#include "app/services/people/person_columns.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/target_counts.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

// Stored flags may be a bool or an integer, where any non-zero number is true. Null and all other
// types count as not set.
bool flag(const Value& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i != 0;
  return false;
}

// The view points into the given Value, so it is valid only while the row lives. A value that is
// not text gives nothing.
std::optional<std::string_view> text(const Value& value) {
  if (const auto* t = std::get_if<std::string>(&value)) return *t;
  return std::nullopt;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// One fractional digit, as the counts are shown: half-way cases by the value's own binary form.
double one_decimal(double value) {
  char buffer[64];
  // Printing and parsing back does the rounding: 67 / 3 gives 22.3, and 0.15, stored slightly
  // below its written value, gives 0.1. Both calls use the same locale, so the decimal mark is
  // read as it was written.
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return std::strtod(buffer, nullptr);
}

// The positions in row.at follow the column list of the query, so the two must change together.
// The flags are counted for all students, not just the active ones.
void count_students(Session& session, DashboardCounts& counts) {
  for (const Row& row : read_person_columns(
           session, "students",
           {"relationship_status", "is_sni", "is_btmn", "individual_work_schedule", "guest_student"})) {
    ++counts.students;
    if (is_active_status(row.at(0))) ++counts.active_students;
    if (flag(row.at(1))) ++counts.sni;
    if (flag(row.at(2))) ++counts.btmn;
    if (flag(row.at(3))) ++counts.individual_work_schedule;
    if (flag(row.at(4))) ++counts.guest_students;
  }
}

void count_employees(Session& session, DashboardCounts& counts) {
  for (const Row& row :
       read_person_columns(session, "employees",
                           {"employment_status", "is_leader", "is_deputy_leader", "work_time_type",
                            "weekly_hours", "job_category", "job_title"})) {
    ++counts.employees;
    if (is_active_status(row.at(0))) ++counts.active_employees;
    if (flag(row.at(1))) ++counts.leaders;
    if (flag(row.at(2))) ++counts.deputy_leaders;
    // Hours that are null or not stored as a double are passed on as absent, leaving is_part_time
    // to decide with the work time type alone.
    const auto* hours = std::get_if<double>(&row.at(4));
    if (is_part_time(row.at(3), hours ? std::optional<double>(*hours) : std::nullopt))
      ++counts.part_time_employees;
    // Each employee falls into exactly one group, so noks, pedagogues and other_employees add up
    // to employees.
    switch (employee_group(text(row.at(5)), text(row.at(6)))) {
      case EmployeeGroup::noks:
        ++counts.noks;
        break;
      case EmployeeGroup::pedagogue:
        ++counts.pedagogues;
        break;
      case EmployeeGroup::other:
        ++counts.other_employees;
        break;
    }
  }
}

void count_targets(Session& session, std::optional<std::int64_t> project, DashboardCounts& counts) {
  std::set<std::string> categories;
  std::int64_t sized = 0;
  std::int64_t students = 0;
  for (const ActiveTargetFacts& target : active_target_facts(session, project)) {
    if (target.target_type == "class") {
      ++counts.classes;
      // A class without a student count is counted as a class but left out of both the sum and the
      // divisor. Classes of 20, 25 and unknown size give 3 classes and an average of 22.5.
      if (target.student_count) {
        ++sized;
        students += *target.student_count;
      }
    } else if (is_group_target_type(target.target_type)) {
      ++counts.groups;
      // A group without a category still counts as a group; it only adds no type.
      if (target.target_category && !target.target_category->empty())
        categories.emplace(*target.target_category);
    }
  }
  counts.group_type_count = static_cast<std::int64_t>(categories.size());
  // Without any sized class the average stays empty, which also avoids a division by zero.
  if (sized > 0)
    counts.class_average_size = one_decimal(static_cast<double>(students) / static_cast<double>(sized));
}

// Asks for the latest batch of each supported key and keeps the newest overall. With equal
// creation times the higher id wins, so the result does not depend on the key order.
std::optional<ImportBatch> newest_registry_import(Session& session) {
  std::optional<ImportBatch> last;
  for (const std::string_view key : supported_import_keys()) {
    std::optional<ImportBatch> batch = _latest_successful_recorded_batch(session, key);
    if (batch && (!last || batch->created_at > last->created_at ||
                  (batch->created_at == last->created_at && batch->id > last->id))) {
      last = std::move(batch);
    }
  }
  return last;
}

}  // namespace

std::string _job_text(std::optional<std::string_view> job_category,
                      std::optional<std::string_view> job_title) {
  std::string joined = std::string(job_category.value_or(""));
  joined += ' ';
  joined += job_title.value_or("");
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(joined.data()),
                   static_cast<utf8proc_ssize_t>(joined.size()), &mapped,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE |
                                                  UTF8PROC_STRIPMARK));
  // A text that is not UTF-8 keeps its bytes; only its letter case is folded.
  if (length < 0) return lower_case(joined);
  std::string decomposed(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
  // utf8proc_map allocates the buffer with malloc and leaves it to the caller, so it is copied
  // first and then released with free.
  std::free(mapped);
  return lower_case(decomposed);
}

EmployeeGroup employee_group(std::optional<std::string_view> job_category,
                             std::optional<std::string_view> job_title) {
  const std::string job = _job_text(job_category, job_title);
  // NOKS must be tested first: "Nevelő és oktató munkát közvetlenül segítő" also contains "oktato"
  // and would otherwise be taken for a pedagogue.
  if (contains(job, "noks") ||
      (contains(job, "nevelo") && contains(job, "oktato") && contains(job, "munkat kozvetlenul segito")))
    return EmployeeGroup::noks;
  // The words are searched anywhere in the folded text, so they also match inside compounds and
  // must be written here without accents and in lower case.
  for (const std::string_view word :
       {"pedagog", "tanar", "tanito", "oktato", "gyogypedagog", "ovodapedagog"}) {
    if (contains(job, word)) return EmployeeGroup::pedagogue;
  }
  return EmployeeGroup::other;
}

DashboardCounts dashboard_counts(Session& session) {
  DashboardCounts counts;
  count_students(session, counts);
  count_employees(session, counts);
  // Each project holds a whole school's targets and assignments, so the year's sum would count the school
  // once per project: the active project's are the school's.
  const std::optional<TimetableWorkspace> active = peek_active_workspace(session);
  // An empty project makes the target and assignment counts cover all projects of the year.
  const std::optional<std::int64_t> project = active ? std::optional(active->id) : std::nullopt;
  count_targets(session, project, counts);
  counts.timetable_assignments = count_teaching_assignments(session, project);
  const bool exported = has_export_of_type(session, KRETA_TIMETABLE_EXPORT_TYPE);
  counts.timetable_export_status = exported ? "Kész" : "Nincs export";
  counts.timetable_export_hint = exported ? "Utolsó KRÉTA export elérhető" : "Még nincs KRÉTA export";
  counts.critical_issues = count_open_findings(session, {Value(std::string("Kritikus"))});
  // The same two severities count as warnings in the dashboard's issue summary; keep both places
  // alike so the numbers agree.
  counts.warnings =
      count_open_findings(session, {Value(std::string("Figyelmeztetés")), Value(std::string("Gyanús adat"))});
  counts.last_import = newest_registry_import(session);
  return counts;
}

DashboardCounts setup_summary(Session& session) { return dashboard_counts(session); }

}  // namespace dorvas
