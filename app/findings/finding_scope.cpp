/*
 * Tests by exact, case-sensitive comparison whether a finding falls into a named scope.
 */
#include "app/findings/finding_scope.h"

namespace dorvas {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

bool finding_in_scope(std::string_view entity_type, std::string_view check_key, std::string_view scope) {
  if (scope == "students") return entity_type == "student";
  if (scope == "employees") return entity_type == "employee";
  if (scope == "discrepancies")
    return contains(check_key, "missing_from") || check_key.starts_with("field_conflict_");
  // Scopes may overlap: a rule id such as "timetable_import" puts a finding into this scope and
  // into "imports", whatever its entity type.
  if (scope == "timetable")
    return entity_type == "timetable" || contains(check_key, "timetable") || contains(check_key, "orarend");
  if (scope == "imports") return contains(check_key, "import") || entity_type == "source_record";
  return true;
}

}  // namespace dorvas
