#pragma once
// The scopes by which the checks pages and the findings export narrow the findings.

#include <string_view>

namespace dorvas {

// Whether a finding of `entity_type` raised by rule `check_key` belongs to `scope`:
//   "students"       entity type "student";
//   "employees"      entity type "employee";
//   "discrepancies"  rule id containing "missing_from" or beginning with "field_conflict_";
//   "timetable"      entity type "timetable", or rule id containing "timetable" or "orarend";
//   "imports"        rule id containing "import", or entity type "source_record";
//   any other text   every finding.
bool finding_in_scope(std::string_view entity_type, std::string_view check_key, std::string_view scope);

}  // namespace dorvas
