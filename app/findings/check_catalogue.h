#pragma once
// The check catalogue: for every data-quality rule the four texts users see (title, what was found,
// why it matters, what to do) and its severity. Findings store the title, found text and severity at
// creation time only for ordering and grouping in queries; every page, export and report looks the
// texts up here again, so a text may change without touching stored findings.
//
// The catalogue is four fixed tables, the generated field-conflict family and one generic entry.
// The two person tables share some keys with different texts and serve only their own entity type;
// the cross-source and timetable tables serve any entity type. Everything here is immutable and may
// be used from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dorvas {

// One catalogue entry as shown to the user. `severity` is one of "Kritikus", "Figyelmeztetés",
// "Gyanús adat" (fixed entries) or the severity a producer handed over (generic entry).
struct FindingCopy {
  std::string title;
  std::string found;
  std::string why;
  std::string action;
  std::string severity;
  bool operator==(const FindingCopy&) const = default;
};

// One fixed rule of a table, texts as static UTF-8 literals.
struct CheckRule {
  std::string_view check_key;
  std::string_view severity;
  std::string_view title;
  std::string_view found;
  std::string_view why;
  std::string_view action;
};

// The fixed tables, each in its display order. Keys are unique within a table.
extern const std::array<CheckRule, 12> STUDENT_RULES;      // entity type "student" only
extern const std::array<CheckRule, 14> EMPLOYEE_RULES;     // entity type "employee" only
extern const std::array<CheckRule, 7> CROSS_SOURCE_RULES;  // any entity type
extern const std::array<CheckRule, 3> TIMETABLE_RULES;     // any entity type

// Rule ids beginning with this prefix form the field-conflict family; the rest of the id names a
// student field.
inline constexpr std::string_view FIELD_CONFLICT_PREFIX = "field_conflict_";
inline constexpr std::string_view FIELD_CONFLICT_SEVERITY = "Gyanús adat";
// The generic entry's severity when the caller hands over none (or an empty one).
inline constexpr std::string_view GENERIC_DEFAULT_SEVERITY = "Figyelmeztetés";

// Ranking of severities wherever findings are ordered by severity: "Kritikus" 0, "Figyelmeztetés" 1,
// "Gyanús adat" 2, "Információ" 3; any other severity ranks 99, after all four.
struct SeverityRank {
  std::string_view severity;
  int rank;
};
inline constexpr std::array<SeverityRank, 4> SEVERITY_ORDER = {
    {{"Kritikus", 0}, {"Figyelmeztetés", 1}, {"Gyanús adat", 2}, {"Információ", 3}}};
inline constexpr int UNKNOWN_SEVERITY_RANK = 99;
int severity_rank(std::string_view severity);

// The catalogue lookup; first match wins:
//   1. a rule id beginning with FIELD_CONFLICT_PREFIX (any entity type): the family entry for the
//      field `field_name`, or, when that is missing or empty, the rest of the rule id;
//   2. entity type "student" and a key of STUDENT_RULES; 3. "employee" and a key of EMPLOYEE_RULES;
//   4. a key of CROSS_SOURCE_RULES; 5. a key of TIMETABLE_RULES;
//   6. otherwise the generic entry with `severity` (GENERIC_DEFAULT_SEVERITY when missing or empty),
//      after logging the warning "Unknown data-quality rule requested: <rule id> (<entity type>)".
// `severity` matters only in case 6. Never throws.
FindingCopy finding_copy_for_values(std::string_view entity_type, std::string_view check_key,
                                    std::optional<std::string_view> field_name = std::nullopt,
                                    std::optional<std::string_view> severity = std::nullopt);

// The label the family uses for `field`: the field's KIR registry column header, else the field
// name with every underscore replaced by a blank, else (empty field) "érintett adat"; in full
// Unicode lower case.
std::string field_conflict_label(std::string_view field);

}  // namespace dorvas
