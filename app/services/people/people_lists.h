#pragma once
// The person registry of the selected school year as lists: the filter set of the list pages, the
// database query it gives, the filters evaluated on the rows read, the per-page finding counts and class
// names, the split of a person's findings, the export notice of a list, and the deletion of one person
// with everything derived from it.
//
// Filter set: the list page's query parameters, each name once with its last value (`_params_dict`).
// Every value is read trimmed; an absent or empty one applies no condition. `sort` and `dir` default to
// "full_name" and "asc" when absent or empty; a `sort` of blanks only names no column, so it orders
// nothing. Values that do not apply (non-digit ids, ages and years, unlisted flag and `quick` values,
// weekly-hours bounds that are not numbers, a `sort` that is no column of the person's table) are ignored.
// Column names from the filter set never reach SQL: `sort` is looked up in the table's schema description
// and every value is a bound parameter.
//
// "contains" is the query builder's: letter case is ignored for every letter (full Unicode case folding,
// so "É" matches "é"), "%" and "_" in the value act as wildcards, and a null column never matches. The
// "noks" quick filter tests the rows read with the same folding.
//
// Every call runs through the session's query builder, so it sees the session's school year only; calls
// run on the session's thread. Database errors pass through (DatabaseError); the deletion's access check
// throws WorkspaceAccessError.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/db/query.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

// name -> raw value, as the list page's query string gives it.
using PersonFilters = std::map<std::string, std::string, std::less<>>;

// The filter set of query parameters: each name once, with its last value.
PersonFilters person_filters(const std::vector<std::pair<std::string, std::string>>& params);

// A filter value as the lists read it: trimmed; none when absent or empty.
std::optional<std::string> filter_value(const PersonFilters& filters, std::string_view key);

// The list filter keys whose non-blank value marks the filters as active (`filters_active`).
inline constexpr std::string_view STUDENT_ACTIVE_FILTER_KEYS[] = {
    "q", "relationship_status", "individual_work_schedule", "guest_student", "quick", "issue"};
inline constexpr std::string_view EMPLOYEE_ACTIVE_FILTER_KEYS[] = {"q", "quick", "issue"};

// `student_query` / `employee_query`: every condition the database evaluates, and the order.
Query student_query(const PersonFilters& filters);
Query employee_query(const PersonFilters& filters);

// `get_students` / `get_employees`: the query's rows, then the in-memory filters (`quick` "active" and
// "suspended", `issue` "yes"/"no"; for employees also `quick` "noks" and `quick` "issue"), in the query's
// order. `issue` counts findings of either review status. The full name's order is sorted after the read,
// exactly as the query's ORDER BY full_name COLLATE HUNGARIAN gives it (equal names in the order read).
// With StoredRow::left_out the persons come without their stored registry row (raw_data_json keeps its
// initial "{}"): the list pages show none of it, and on a school of thousands it is most of what is read.
enum class StoredRow { read, left_out };
std::vector<Student> get_students(Session& session, const PersonFilters& filters,
                                  StoredRow stored_row = StoredRow::read);
std::vector<Employee> get_employees(Session& session, const PersonFilters& filters,
                                    StoredRow stored_row = StoredRow::read);

enum class PersonKind { student, employee };

// "student" / "employee": the entity type of the kind's findings, values and links.
std::string_view entity_type_of(PersonKind kind);

// `_delete_person_record`: one transaction. Requires write access to the selected school year
// (WorkspaceAccessError otherwise, nothing changed). False, with nothing changed, when the person is not
// in the selected year. Otherwise deletes its source links, field values, field conflicts, merge
// suggestions naming it as candidate, findings and (students) target memberships, then the person;
// commits and answers true. The source rows themselves stay.
bool _delete_person_record(Session& session, PersonKind kind, std::int64_t record_id);

// `_class_names_for`: student id -> class name from the student source rows linked to the students (first
// non-empty of the keys "Osztály", "Osztaly", "osztály", cleaned); students without one are absent. When
// several rows give one, the row with the highest id wins. No query for an empty list; a long list is
// read in the same two statements as a short one (no id list of thousands).
std::map<std::int64_t, std::string> _class_names_for(Session& session,
                                                     std::span<const std::int64_t> student_ids);

// `_issue_counts_for`: id -> number of open findings (status none of PERSISTED_NOT_ERROR_VALUES) of
// `entity_type`; persons without any are absent. One statement; none for an empty list.
std::map<std::int64_t, std::int64_t> _issue_counts_for(Session& session, std::string_view entity_type,
                                                       std::span<const std::int64_t> ids);

// The findings of one person, in id order.
std::vector<DataQualityIssue> person_findings(Session& session, std::string_view entity_type,
                                              std::int64_t entity_id);

// `_split_finding_statuses`: (findings whose canonical status is "Hiba", those whose status is "Nem
// hiba"), each in the order given.
std::pair<std::vector<DataQualityIssue>, std::vector<DataQualityIssue>> _split_finding_statuses(
    const std::vector<DataQualityIssue>& findings);

// `_export_result_log`: the export log row whose id is `raw_log_id` (decimal digits only) and whose
// export type is `export_type`; none otherwise.
std::optional<ExportLog> _export_result_log(Session& session, std::string_view raw_log_id,
                                            std::string_view export_type);

// The numbers of students and employees of the session's school year.
struct PeopleCounts {
  std::int64_t students = 0;
  std::int64_t employees = 0;
};
PeopleCounts people_counts(Session& session);

}  // namespace dorvas
