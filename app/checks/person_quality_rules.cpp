#include "app/checks/person_quality_rules.h"

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "app/checks/cross_source_findings.h"
#include "app/checks/raw_row_members.h"
#include "app/core/normalize.h"
#include "app/core/time.h"
#include "app/db/settings.h"
#include "app/findings/finding_lifecycle.h"
#include "app/findings/many_findings.h"
#include "app/models/kir_columns.h"
#include "app/models/registry_rows.h"
#include "app/models/schema.h"

namespace dorvas {

namespace {

constexpr std::string_view kCritical = "Kritikus";
constexpr std::string_view kWarning = "Figyelmeztetés";
constexpr std::string_view kSuspicious = "Gyanús adat";

// The institution type whose children are expected between 2 and 8 years; every other type (none
// included) expects 3 to 30.
constexpr std::string_view kKindergarten = "Óvoda";

// What a rule records besides the person, rule and field.
struct Evidence {
  Value raw;
  Value normalized;
};

// What the rules see of one person: the stored values, the raw values of the kind's date fields from the
// stored source row, and the facts that need all persons of the kind (duplicates) or the settings
// (institution type).
template <class Person>
struct PersonFacts {
  const Person& person;
  std::span<const std::string_view> raw_fields;
  std::span<const std::optional<std::string>> raw_values;  // aligned with raw_fields
  bool duplicate_education_id;
  std::string_view institution_type;

  // The raw value of `field` (see raw_date_value); std::nullopt also for a field not read.
  std::optional<std::string> raw(std::string_view field) const {
    for (std::size_t i = 0; i < raw_fields.size() && i < raw_values.size(); ++i) {
      if (raw_fields[i] == field) return raw_values[i];
    }
    return std::nullopt;
  }
};

template <class Person>
using RuleTest = std::optional<Evidence> (*)(const PersonFacts<Person>&, std::string_view field);

// One rule: it is tried on `field`, or, when `each_field` is not empty, on each of those fields in order
// (one finding per field that breaks it).
template <class Person>
struct QualityRule {
  std::string_view check_key;
  std::string_view severity;
  std::string_view field;
  RuleTest<Person> test;
  std::span<const std::string_view> each_field = {};
};

using StudentFacts = PersonFacts<Student>;
using EmployeeFacts = PersonFacts<Employee>;

// "Empty" in the rules: no value, or the empty text.
bool empty(const std::optional<std::string>& text) { return !text || text->empty(); }

// A finding without values when `broken`.
std::optional<Evidence> hit_if(bool broken) {
  if (!broken) return std::nullopt;
  return Evidence{};
}

bool contains_ascii_case_insensitive(std::string_view text, std::string_view lower_needle) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered.find(lower_needle) != std::string::npos;
}

bool unusual_age(std::int64_t age, std::string_view institution_type) {
  if (institution_type == kKindergarten) return age < 2 || age > 8;
  return age < 3 || age > 30;
}

template <class Person>
std::optional<Evidence> suspicious_date(const PersonFacts<Person>& facts, std::string_view field) {
  std::optional<std::string> raw = facts.raw(field);
  if (!is_suspicious_raw_date(raw)) return std::nullopt;
  return Evidence{Value(std::move(*raw)), Value()};
}

constexpr std::array<std::string_view, 11> kStudentDateFields = {"birth_date",
                                                                 "relationship_start_date",
                                                                 "relationship_end_date",
                                                                 "relationship_pause_start",
                                                                 "relationship_pause_end",
                                                                 "service_start_date",
                                                                 "service_end_date",
                                                                 "kir_reported_at",
                                                                 "kir_ended_at",
                                                                 "hh_hhh_start_date",
                                                                 "hh_hhh_end_date"};

constexpr std::array<std::string_view, 12> kEmployeeDateFields = {
    "birth_date",          "leader_start_date",      "leader_expiry_date",
    "leader_end_date",     "deputy_start_date",      "deputy_expiry_date",
    "deputy_end_date",     "employment_expiry_date", "employment_start_date",
    "employment_end_date", "kir_reported_at",        "kir_ended_at"};

using NoField = std::string_view;

// The student rules, in the order their findings are added for one student.
const std::array<QualityRule<Student>, 12> STUDENT_QUALITY_RULES = {{
    {"missing_education_id", kCritical, "education_id",
     [](const StudentFacts& p, NoField) { return hit_if(empty(p.person.education_id)); }},
    // Only for a student with an identifier: an empty identifier is never a duplicate.
    {"duplicate_education_id", kCritical, "education_id",
     [](const StudentFacts& p, NoField) -> std::optional<Evidence> {
       if (empty(p.person.education_id) || !p.duplicate_education_id) return std::nullopt;
       return Evidence{Value(), Value(*p.person.education_id)};
     }},
    {"missing_full_name", kCritical, "full_name",
     [](const StudentFacts& p, NoField) { return hit_if(empty(p.person.full_name)); }},
    {"missing_birth_date", kCritical, "birth_date",
     [](const StudentFacts& p, NoField) { return hit_if(!p.person.birth_date); }},
    {"missing_gender", kCritical, "gender",
     [](const StudentFacts& p, NoField) { return hit_if(empty(p.person.gender)); }},
    {"active_relationship_with_end_date", kCritical, "relationship_end_date",
     [](const StudentFacts& p, NoField) -> std::optional<Evidence> {
       const Student& s = p.person;
       if (!s.relationship_status || !is_active_status(*s.relationship_status) || !s.relationship_end_date) {
         return std::nullopt;
       }
       return Evidence{Value(*s.relationship_status), Value(*s.relationship_end_date)};
     }},
    {"ended_relationship_without_end_date", kCritical, "relationship_end_date",
     [](const StudentFacts& p, NoField) -> std::optional<Evidence> {
       const Student& s = p.person;
       if (!s.relationship_status || !is_ended_status(*s.relationship_status) || s.relationship_end_date) {
         return std::nullopt;
       }
       return Evidence{Value(*s.relationship_status), Value()};
     }},
    {"missing_service_type", kWarning, "service_type",
     [](const StudentFacts& p, NoField) { return hit_if(empty(p.person.service_type)); }},
    {"missing_administrative_site", kWarning, "administrative_site_id",
     [](const StudentFacts& p, NoField) {
       return hit_if(empty(p.person.administrative_site_id) && empty(p.person.administrative_site_address));
     }},
    {"suspicious_date_value", kSuspicious, "", &suspicious_date<Student>, kStudentDateFields},
    {"unusual_age", kSuspicious, "age",
     [](const StudentFacts& p, NoField) -> std::optional<Evidence> {
       if (!p.person.age || !unusual_age(*p.person.age, p.institution_type)) return std::nullopt;
       return Evidence{Value(), Value(*p.person.age)};
     }},
    {"unknown_service_type", kSuspicious, "service_type",
     [](const StudentFacts& p, NoField) -> std::optional<Evidence> {
       const auto& service = p.person.service_type;
       if (empty(service) || !contains_ascii_case_insensitive(*service, "ismeretlen")) return std::nullopt;
       return Evidence{Value(), Value(*service)};
     }},
}};

// The employee rules, in the order their findings are added for one employee.
const std::array<QualityRule<Employee>, 14> EMPLOYEE_QUALITY_RULES = {{
    {"missing_education_id", kCritical, "education_id",
     [](const EmployeeFacts& p, NoField) { return hit_if(empty(p.person.education_id)); }},
    {"missing_full_name", kCritical, "full_name",
     [](const EmployeeFacts& p, NoField) { return hit_if(empty(p.person.full_name)); }},
    {"missing_birth_date", kCritical, "birth_date",
     [](const EmployeeFacts& p, NoField) { return hit_if(!p.person.birth_date); }},
    {"missing_employment_status", kCritical, "employment_status",
     [](const EmployeeFacts& p, NoField) { return hit_if(empty(p.person.employment_status)); }},
    {"missing_job_title", kCritical, "job_title",
     [](const EmployeeFacts& p, NoField) { return hit_if(empty(p.person.job_title)); }},
    {"duplicate_education_id", kCritical, "education_id",
     [](const EmployeeFacts& p, NoField) -> std::optional<Evidence> {
       if (empty(p.person.education_id) || !p.duplicate_education_id) return std::nullopt;
       return Evidence{Value(), Value(*p.person.education_id)};
     }},
    {"fixed_term_without_expiry_date", kWarning, "employment_expiry_date",
     [](const EmployeeFacts& p, NoField) -> std::optional<Evidence> {
       const Employee& e = p.person;
       if (!e.employment_duration_type || !is_fixed_term(*e.employment_duration_type) ||
           e.employment_expiry_date) {
         return std::nullopt;
       }
       return Evidence{Value(*e.employment_duration_type), Value()};
     }},
    // Weekly hours of 0 count as given.
    {"part_time_without_weekly_hours", kWarning, "weekly_hours",
     [](const EmployeeFacts& p, NoField) -> std::optional<Evidence> {
       const Employee& e = p.person;
       if (e.weekly_hours || !e.work_time_type || !is_part_time(*e.work_time_type, e.weekly_hours)) {
         return std::nullopt;
       }
       return Evidence{Value(*e.work_time_type), Value()};
     }},
    {"leader_without_assignment_dates", kWarning, "leader_start_date",
     [](const EmployeeFacts& p, NoField) {
       const Employee& e = p.person;
       return hit_if(e.is_leader && !e.leader_start_date && !e.leader_expiry_date && !e.leader_end_date);
     }},
    {"deputy_without_assignment_dates", kWarning, "deputy_start_date",
     [](const EmployeeFacts& p, NoField) {
       const Employee& e = p.person;
       return hit_if(e.is_deputy_leader && !e.deputy_start_date && !e.deputy_expiry_date &&
                     !e.deputy_end_date);
     }},
    {"missing_job_category", kWarning, "job_category",
     [](const EmployeeFacts& p, NoField) { return hit_if(empty(p.person.job_category)); }},
    {"missing_classification_category", kWarning, "classification_category",
     [](const EmployeeFacts& p, NoField) { return hit_if(empty(p.person.classification_category)); }},
    {"missing_qualification_level", kWarning, "qualification_level",
     [](const EmployeeFacts& p, NoField) { return hit_if(empty(p.person.qualification_level)); }},
    {"suspicious_date_value", kSuspicious, "", &suspicious_date<Employee>, kEmployeeDateFields},
}};

// The registry headers of `fields` (FIELD_LABELS), in the same order.
std::vector<std::string_view> labels_of(std::span<const std::string_view> fields) {
  std::vector<std::string_view> labels;
  for (std::string_view field : fields) labels.push_back(find_field_label(field).value_or(field));
  return labels;
}

// The raw values under `labels` of one stored row: each as text, an empty text as none; all none when
// the row is not a JSON object.
std::vector<std::optional<std::string>> raw_values(std::string_view raw_data_json,
                                                   std::span<const std::string_view> labels) {
  auto values = read_row_members(raw_data_json, labels);
  if (!values) return std::vector<std::optional<std::string>>(labels.size());
  for (auto& value : *values) {
    if (value && value->empty()) value.reset();
  }
  return std::move(*values);
}

// The columns the rules of a kind read (the id included): only these are read of each person, as the
// rest of a person's columns cost their reading and are never looked at. A rule that looks at another
// field needs it added here.
constexpr std::array<std::string_view, 12> kStudentRuleColumns = {"id",
                                                                  "education_id",
                                                                  "full_name",
                                                                  "birth_date",
                                                                  "gender",
                                                                  "relationship_status",
                                                                  "relationship_end_date",
                                                                  "service_type",
                                                                  "administrative_site_id",
                                                                  "administrative_site_address",
                                                                  "age",
                                                                  "raw_data_json"};

constexpr std::array<std::string_view, 22> kEmployeeRuleColumns = {"id",
                                                                   "education_id",
                                                                   "full_name",
                                                                   "birth_date",
                                                                   "employment_status",
                                                                   "job_title",
                                                                   "employment_duration_type",
                                                                   "employment_expiry_date",
                                                                   "weekly_hours",
                                                                   "work_time_type",
                                                                   "is_leader",
                                                                   "leader_start_date",
                                                                   "leader_expiry_date",
                                                                   "leader_end_date",
                                                                   "is_deputy_leader",
                                                                   "deputy_start_date",
                                                                   "deputy_expiry_date",
                                                                   "deputy_end_date",
                                                                   "job_category",
                                                                   "classification_category",
                                                                   "qualification_level",
                                                                   "raw_data_json"};

// Each person of `query`'s table, holding the values of `columns` (the others stay as a new Person has
// them), handed to `on_person` as it is read.
template <class Person, class OnPerson>
void each_person(Session& session, Query query, std::span<const std::string_view> columns,
                 OnPerson&& on_person) {
  std::vector<std::string> names(columns.begin(), columns.end());
  ColumnValues values;
  values.reserve(names.size());
  for (const std::string& name : names) values.emplace_back(name, Value());
  session.select_each(query.select_columns(names), [&](const RowView& row) {
    for (std::size_t i = 0; i < values.size(); ++i) values[i].second = row.value(i);
    on_person(from_values<Person>(values));
  });
}

// The persons are judged as they are read, none kept: a large school's persons with their source rows
// would otherwise all be held at once. Whether an identifier is a duplicate needs every person, so the
// identifiers are counted first, by a read of that column alone in no order (which the index of the
// year's identifiers answers without the persons' rows).
template <class Person>
void apply_rules(Session& session, std::string_view entity_type, const TableDef& table,
                 std::span<const QualityRule<Person>> rules, std::span<const std::string_view> date_fields,
                 std::span<const std::string_view> columns, std::string_view institution_type) {
  const std::vector<std::string_view> labels = labels_of(date_fields);

  std::unordered_map<std::string, int> id_counts;
  constexpr std::array<std::string_view, 1> kIdentifier = {"education_id"};
  each_person<Person>(session, Query(table), kIdentifier, [&](const Person& person) {
    if (!empty(person.education_id)) ++id_counts[*person.education_id];
  });

  std::vector<NewFinding> found;
  each_person<Person>(session, Query(table).order_by("id"), columns, [&](const Person& person) {
    const std::vector<std::optional<std::string>> raw = raw_values(person.raw_data_json, labels);
    const bool duplicate = !empty(person.education_id) && id_counts[*person.education_id] > 1;
    const PersonFacts<Person> facts{person, date_fields, raw, duplicate, institution_type};
    auto record = [&](const QualityRule<Person>& rule, std::string_view field) {
      if (std::optional<Evidence> evidence = rule.test(facts, field)) {
        found.push_back(NewFinding{entity_type, person.id, rule.check_key, rule.severity, field,
                                   std::move(evidence->raw), std::move(evidence->normalized)});
      }
    };
    for (const QualityRule<Person>& rule : rules) {
      if (rule.each_field.empty()) {
        record(rule, rule.field);
      } else {
        for (std::string_view field : rule.each_field) record(rule, field);
      }
    }
  });
  add_findings(session, found);
}

// The text form of a date-time cell as the import stores it: "YYYY-MM-DD HH:MM:SS" and, when there are
// microseconds, ".ffffff".
bool is_datetime_cell_text(std::string_view text) {
  if (text.size() != 19 && text.size() != 26) return false;
  if (text[10] != ' ') return false;
  if (text.size() == 26 && text[19] != '.') return false;
  return parse_stored_datetime(text).has_value();
}

}  // namespace

std::optional<std::string> raw_date_value(std::string_view raw_data_json, std::string_view field) {
  const std::optional<std::string_view> label = find_field_label(field);
  if (!label) return std::nullopt;
  return raw_values(raw_data_json, std::span<const std::string_view>(&*label, 1)).front();
}

bool is_suspicious_raw_date(const std::optional<std::string>& raw) {
  if (!raw) return false;
  // The text form of a date cell, as the import stores it: a date (the common case, decided cheaply).
  if (parse_stored_date(*raw)) return false;
  if (!is_suspicious_date_raw(Value(*raw))) return false;
  const auto cleaned = clean_text(*raw, MissingAsNone::no);
  return !(cleaned && is_datetime_cell_text(*cleaned));
}

void clear_issues(Session& session, std::string_view entity_type, Commit commit) {
  session.delete_where(
      Query(require_table("data_quality_issues")).where_eq("entity_type", std::string(entity_type)));
  finish_writes(session, commit);
}

void generate_student_issues(Session& session, Commit commit) {
  FindingDecisionScope scope = preserve_finding_decisions(session);
  clear_issues(session, kStudent, Commit::no);
  const std::string institution_type = get_setting(session, "institution_type");
  apply_rules<Student>(session, kStudent, require_table("students"), STUDENT_QUALITY_RULES,
                       kStudentDateFields, kStudentRuleColumns, institution_type);
  finish_writes(session, commit);
}

void generate_employee_issues(Session& session, Commit commit) {
  FindingDecisionScope scope = preserve_finding_decisions(session);
  clear_issues(session, kEmployee, Commit::no);
  apply_rules<Employee>(session, kEmployee, require_table("employees"), EMPLOYEE_QUALITY_RULES,
                        kEmployeeDateFields, kEmployeeRuleColumns, "");
  finish_writes(session, commit);
}

void regenerate_all_issues(Session& session) {
  FindingDecisionScope scope = preserve_finding_decisions(session);
  generate_student_issues(session, Commit::no);
  generate_employee_issues(session, Commit::no);
  generate_source_discrepancy_issues(session, Commit::no);
  session.commit();
}

}  // namespace dorvas
