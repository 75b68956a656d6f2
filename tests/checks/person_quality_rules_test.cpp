/*
 * Checks the data-quality rules for students and employees against a registry database. Most tests
 * take a clean person, change it, store it with insert_person, run the generator for its kind, and
 * read the findings back through findings_of as short strings from described. The person must be
 * in the table before the generator runs, because the rules work on stored rows. Later tests cover
 * duplicates, rule order, how a decision on a finding outlives regeneration, what a deletion
 * reaches, and when results are committed. The raw-date helpers are tested directly, without a
 * database.
 */
#include "app/checks/person_quality_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/db/settings.h"
#include "app/findings/finding_lifecycle.h"
#include "app/findings/finding_status.h"
#include "tests/checks/registry_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::RegistryDatabase;

const TableDef& quality_findings_table() { return require_table("data_quality_issues"); }

// A student who breaks no rule.
Student clean_student() {
  // The table tests change only what a case names, so a value here that broke a rule would add a
  // finding to nearly every student case.
  Student s;
  s.education_id = "71234567890";
  s.full_name = "Kiss Anna";
  s.mother_name = "Nagy Éva";
  s.birth_date = Date{2015, 3, 4};
  // Ten lies inside the general age band but above the kindergarten one, so each case that sets
  // the kindergarten type also sets its own age.
  s.age = 10;
  s.gender = "Nő";
  s.relationship_status = "Aktív";
  s.service_type = "Nappali rendszerű oktatás";
  // The site id alone satisfies the site rule, which is why the address stays unset.
  s.administrative_site_id = "001";
  // The date rule reads this stored row, keyed by the registry's column headers, and not the typed
  // birth_date above. The two can therefore be changed independently.
  s.raw_data_json = R"({"Születési dátum":"2015-03-04"})";
  return s;
}

// An employee who breaks no rule.
Employee clean_employee() {
  Employee e;
  e.education_id = "72345678901";
  e.full_name = "Nagy Béla";
  e.birth_date = Date{1980, 5, 6};
  e.employment_status = "Aktív";
  e.job_title = "Tanító";
  e.job_category = "Pedagógus";
  e.classification_category = "Pedagógus II.";
  e.qualification_level = "Főiskola";
  // Full time and an indefinite term go together with the unset weekly_hours and
  // employment_expiry_date: a part-time or fixed-term value here would make those missing fields
  // reportable.
  e.work_time_type = "Teljes munkaidő";
  e.employment_duration_type = "Határozatlan idejű";
  e.raw_data_json = "{}";
  return e;
}

// Chooses the table from the static type: Student goes to students, and any other type to
// employees. The person is taken by const reference and left unchanged, so the same object can be
// inserted repeatedly to get several rows, each with its own returned id.
template <class Person>
std::int64_t insert_person(Session& session, const Person& person) {
  return session.insert(require_table(std::is_same_v<Person, Student> ? "students" : "employees"),
                        to_insert_values(person));
}

// Reads findings in id order, which is the order they were written, so tests can assert the order
// of the rules. Students and employees live in separate tables and may have equal ids, so the
// entity type is always part of the filter; the id narrows it further when given.
std::vector<DataQualityIssue> findings_of(Session& session, std::string_view entity_type,
                                          std::optional<std::int64_t> entity_id = std::nullopt) {
  Query query(quality_findings_table());
  query.where_eq("entity_type", std::string(entity_type)).order_by("id");
  if (entity_id) query.where_eq("entity_id", *entity_id);
  std::vector<DataQualityIssue> out;
  for (const Row& row : session.select(query)) out.push_back(from_row<DataQualityIssue>(row.values()));
  return out;
}

// "check_key field raw normalized", "~" for a missing value.
std::vector<std::string> described(const std::vector<DataQualityIssue>& findings) {
  // Turns each finding into one comparable line. For example, "unusual_age age ~ 2" is check key
  // unusual_age on field age, with no raw value and the normalized value 2. Only an absent value
  // prints as "~"; an empty string would leave nothing between the spaces.
  std::vector<std::string> out;
  for (const DataQualityIssue& f : findings) {
    out.push_back(f.check_key + " " + f.field_name.value_or("~") + " " + f.raw_value.value_or("~") + " " +
                  f.normalized_value.value_or("~"));
  }
  return out;
}

// One row of the student table: change is applied to a fresh clean student, and expected lists the
// complete findings in order. An empty list means the case is a near miss that must stay silent.
struct StudentCase {
  const char* name;
  std::function<void(Student&)> change;
  std::vector<std::string> expected;
  // Kept last with a default so that cases which don't depend on the institution can leave it out
  // of their braces.
  std::string institution_type = "";
};

TEST(StudentQualityRules, EachRuleFiresOnItsTriggerAndNotOnItsNearMiss) {
  // Ages are tried on both sides of each limit. The general band accepts 3 and 30 and reports 2
  // and 31; with "Óvoda" 2 and 8 pass while 1 and 9 are reported. Age 9 with lower-case "óvoda"
  // expects no finding, so the setting is compared exactly, unlike the status texts, which match
  // without regard to case or accents.
  const std::vector<StudentCase> cases = {
      {"clean student", [](Student&) {}, {}},
      {"no education id",
       [](Student& s) { s.education_id.reset(); },
       {"missing_education_id education_id ~ ~"}},
      {"empty education id",
       [](Student& s) { s.education_id = ""; },
       {"missing_education_id education_id ~ ~"}},
      {"no full name", [](Student& s) { s.full_name.reset(); }, {"missing_full_name full_name ~ ~"}},
      {"no birth date", [](Student& s) { s.birth_date.reset(); }, {"missing_birth_date birth_date ~ ~"}},
      {"no gender", [](Student& s) { s.gender = ""; }, {"missing_gender gender ~ ~"}},
      {"active with end date",
       [](Student& s) {
         // This rule fills both value columns from different fields: the raw value is the status
         // and the normalized value is the end date.
         s.relationship_end_date = Date{2024, 6, 15};
       },
       {"active_relationship_with_end_date relationship_end_date Aktív 2024-06-15"}},
      {"active without accents and in capitals, with end date",
       [](Student& s) {
         // Matching ignores case and accents, yet the finding keeps the status as it was stored,
         // so AKTIV appears unchanged in the expected text.
         s.relationship_status = "AKTIV";
         s.relationship_end_date = Date{2024, 6, 15};
       },
       {"active_relationship_with_end_date relationship_end_date AKTIV 2024-06-15"}},
      {"inactive with end date is not active",
       [](Student& s) {
         // "Inaktív" contains the letters of "aktív", so a plain substring search for the active
         // status would wrongly report this student.
         s.relationship_status = "Inaktív";
         s.relationship_end_date = Date{2024, 6, 15};
       },
       {}},
      {"ended without end date",
       [](Student& s) { s.relationship_status = "Megszűnt"; },
       {"ended_relationship_without_end_date relationship_end_date Megszűnt ~"}},
      {"ended in capitals without accents",
       [](Student& s) { s.relationship_status = "MEGSZUNT"; },
       {"ended_relationship_without_end_date relationship_end_date MEGSZUNT ~"}},
      {"ended with end date",
       [](Student& s) {
         // The same end date that is an error on an active relationship is what an ended one
         // needs, so this pair must stay silent.
         s.relationship_status = "Megszűnt";
         s.relationship_end_date = Date{2024, 6, 15};
       },
       {}},
      {"no service type",
       [](Student& s) { s.service_type.reset(); },
       {"missing_service_type service_type ~ ~"}},
      {"unknown service type",
       [](Student& s) { s.service_type = "ISMERETLEN szolgáltatás"; },
       {"unknown_service_type service_type ~ ISMERETLEN szolgáltatás"}},
      {"no administrative site at all",
       [](Student& s) { s.administrative_site_id.reset(); },
       {"missing_administrative_site administrative_site_id ~ ~"}},
      {"administrative site address only",
       [](Student& s) {
         // Either the id or the address is enough; the rule fires only when both are missing, as
         // in the case before.
         s.administrative_site_id.reset();
         s.administrative_site_address = "1111 Budapest, Fő utca 1.";
       },
       {}},
      {"school age 3 is usual", [](Student& s) { s.age = 3; }, {}},
      {"school age 30 is usual", [](Student& s) { s.age = 30; }, {}},
      {"school age 2 is unusual", [](Student& s) { s.age = 2; }, {"unusual_age age ~ 2"}},
      {"school age 31 is unusual",
       [](Student& s) { s.age = 31; },
       {"unusual_age age ~ 31"},
       "Általános Iskola"},
      {"no age", [](Student& s) { s.age.reset(); }, {}},
      {"kindergarten age 2 is usual", [](Student& s) { s.age = 2; }, {}, "Óvoda"},
      {"kindergarten age 8 is usual", [](Student& s) { s.age = 8; }, {}, "Óvoda"},
      {"kindergarten age 9 is unusual", [](Student& s) { s.age = 9; }, {"unusual_age age ~ 9"}, "Óvoda"},
      {"kindergarten age 1 is unusual", [](Student& s) { s.age = 1; }, {"unusual_age age ~ 1"}, "Óvoda"},
      {"only the exact kindergarten type narrows the band", [](Student& s) { s.age = 9; }, {}, "óvoda"},
      {"44 in a date column",
       [](Student& s) { s.raw_data_json = R"({"Születési dátum":"44"})"; },
       {"suspicious_date_value birth_date 44 ~"}},
      {"40 as a number in a date column",
       [](Student& s) { s.raw_data_json = R"({"Jogviszony kezdete":40})"; },
       {"suspicious_date_value relationship_start_date 40 ~"}},
      {"a date-time cell's text",
       [](Student& s) { s.raw_data_json = R"({"Születési dátum":"2015-03-04 00:00:00"})"; },
       {}},
      {"a year-first dotted date with and without the closing dot",
       [](Student& s) {
         // Two headers are filled in one row so that both spellings of the dotted date are checked
         // by a single expectation of no finding.
         s.raw_data_json = R"({"Születési dátum":"2015.03.04.","Jogviszony kezdete":"2021.09.01"})";
       },
       {}},
      {"missing markers and empty cells",
       [](Student& s) {
         // A dash, the word NINCS, an empty string and a JSON null all count as no date given,
         // which the suspicious-date rule leaves alone.
         s.raw_data_json =
             R"({"Születési dátum":"-","Jogviszony kezdete":"NINCS","Igénybevétel vége":"","Jogviszony megszűnése":null})";
       },
       {}},
      {"a thirteenth month and a five-digit number, in field order",
       [](Student& s) { s.raw_data_json = R"({"Igénybevétel vége":45123,"Születési dátum":"2015.13.04"})"; },
       {"suspicious_date_value birth_date 2015.13.04 ~", "suspicious_date_value service_end_date 45123 ~"}},
      {"a header spelled otherwise is not the field's",
       [](Student& s) { s.raw_data_json = R"({"születési dátum":"44"," Születési dátum":"44"})"; },
       {}},
      {"a stored row that is not an object", [](Student& s) { s.raw_data_json = R"(["44"])"; }, {}},
      {"a stored row that is not JSON", [](Student& s) { s.raw_data_json = "{44"; }, {}},
  };
  // One database and one session serve all the cases, so whatever a case leaves behind has to be
  // reset at the top of the loop.
  RegistryDatabase db;
  Session session = db.session();
  for (const StudentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clean students share one education id. Without this delete, every case from the second on
    // that keeps the id would also report duplicate_education_id.
    session.delete_where(Query(require_table("students")));
    // Written for every case, including those with the default, so that a kindergarten setting
    // does not carry over into the next case.
    write_setting(session, "institution_type", c.institution_type);
    Student student = clean_student();
    c.change(student);
    const std::int64_t id = insert_person(session, student);
    // The findings stay in the open transaction, and the check below reads them through the same
    // session.
    generate_student_issues(session, Commit::no);
    // Compares the whole list in order, so an extra finding fails the case just as a missing one
    // does.
    EXPECT_THAT(described(findings_of(session, "student", id)), ElementsAreArray(c.expected));
  }
}

TEST(StudentQualityRules, FindingsOfOneStudentComeInRuleOrderWithTheCatalogueSeverity) {
  RegistryDatabase db;
  Session session = db.session();
  Student s;  // breaks almost everything
  s.relationship_status = "Aktív";
  s.relationship_end_date = Date{2024, 6, 15};
  // An unknown service type is still a value, so missing_service_type must not appear beside
  // unknown_service_type.
  s.service_type = "Ismeretlen";
  s.age = 40;
  // The stored row's end date is suspicious while the typed relationship_end_date is valid, so the
  // same field is named by two different rules in the expected list.
  s.raw_data_json = R"({"Jogviszony megszűnése":"44"})";
  const std::int64_t id = insert_person(session, s);
  generate_student_issues(session, Commit::no);

  const auto findings = findings_of(session, "student", id);
  // The order is that of the rules, not of the student's fields: the suspicious date and the age
  // come before the service type.
  EXPECT_THAT(described(findings),
              ElementsAre("missing_education_id education_id ~ ~", "missing_full_name full_name ~ ~",
                          "missing_birth_date birth_date ~ ~", "missing_gender gender ~ ~",
                          "active_relationship_with_end_date relationship_end_date Aktív 2024-06-15",
                          "missing_administrative_site administrative_site_id ~ ~",
                          "suspicious_date_value relationship_end_date 44 ~", "unusual_age age ~ 40",
                          "unknown_service_type service_type ~ Ismeretlen"));
  // Severities are collected in the same order as the nine findings above, so position pairs them:
  // the first five are "Kritikus", the missing site is "Figyelmeztetés", and the last three are
  // "Gyanús adat".
  std::vector<std::string> severities;
  for (const auto& f : findings) severities.push_back(f.severity);
  EXPECT_THAT(severities, ElementsAre("Kritikus", "Kritikus", "Kritikus", "Kritikus", "Kritikus",
                                      "Figyelmeztetés", "Gyanús adat", "Gyanús adat", "Gyanús adat"));
  EXPECT_EQ(findings[0].title, "Hiányzik a tanuló oktatási azonosítója");
}

TEST(StudentQualityRules, SharedIdentifiersAreDuplicatesButMissingOnesNever) {
  RegistryDatabase db;
  Session session = db.session();
  Student twin = clean_student();
  const std::int64_t first = insert_person(session, twin);
  // A second insert of the same object gives a separate row with the same education id, which is
  // what makes the pair duplicates.
  const std::int64_t second = insert_person(session, twin);
  Student other = clean_student();
  other.education_id = "79999999999";
  const std::int64_t single = insert_person(session, other);
  Student nameless = clean_student();
  // One student has no id and the other an empty one. Both count as missing, and neither may be
  // grouped with the other as a duplicate.
  nameless.education_id.reset();
  const std::int64_t no_id_1 = insert_person(session, nameless);
  nameless.education_id = "";
  const std::int64_t no_id_2 = insert_person(session, nameless);
  generate_student_issues(session, Commit::no);

  // Both members of the group get the finding, not just the one stored later.
  for (std::int64_t id : {first, second}) {
    EXPECT_THAT(described(findings_of(session, "student", id)),
                ElementsAre("duplicate_education_id education_id ~ 71234567890"));
  }
  EXPECT_THAT(findings_of(session, "student", single), IsEmpty());
  for (std::int64_t id : {no_id_1, no_id_2}) {
    EXPECT_THAT(described(findings_of(session, "student", id)),
                ElementsAre("missing_education_id education_id ~ ~"));
  }
}

// The employee counterpart of the student case, without an institution type because no case here
// varies it.
struct EmployeeCase {
  const char* name;
  std::function<void(Employee&)> change;
  std::vector<std::string> expected;
};

TEST(EmployeeQualityRules, EachRuleFiresOnItsTriggerAndNotOnItsNearMiss) {
  // The near misses matter as much as the triggers: "határozatlan" (indefinite) begins much like
  // "Határozott" (fixed) but must not ask for an expiry date.
  const std::vector<EmployeeCase> cases = {
      {"clean employee", [](Employee&) {}, {}},
      {"no education id",
       [](Employee& e) { e.education_id.reset(); },
       {"missing_education_id education_id ~ ~"}},
      {"no full name", [](Employee& e) { e.full_name = ""; }, {"missing_full_name full_name ~ ~"}},
      {"no birth date", [](Employee& e) { e.birth_date.reset(); }, {"missing_birth_date birth_date ~ ~"}},
      {"no employment status",
       [](Employee& e) { e.employment_status.reset(); },
       {"missing_employment_status employment_status ~ ~"}},
      {"no job title", [](Employee& e) { e.job_title.reset(); }, {"missing_job_title job_title ~ ~"}},
      {"fixed term without expiry",
       [](Employee& e) { e.employment_duration_type = "Határozott idejű"; },
       {"fixed_term_without_expiry_date employment_expiry_date Határozott idejű ~"}},
      {"fixed term with expiry",
       [](Employee& e) {
         // The same duration type as the case before, now with the expiry date that silences the
         // rule.
         e.employment_duration_type = "Határozott idejű";
         e.employment_expiry_date = Date{2026, 6, 30};
       },
       {}},
      {"indefinite term without expiry",
       [](Employee& e) { e.employment_duration_type = "határozatlan idejű"; },
       {}},
      {"part time without weekly hours",
       [](Employee& e) { e.work_time_type = "Részmunkaidő"; },
       {"part_time_without_weekly_hours weekly_hours Részmunkaidő ~"}},
      {"part time in capitals without weekly hours",
       [](Employee& e) { e.work_time_type = "RÉSZMUNKAIDŐ"; },
       {"part_time_without_weekly_hours weekly_hours RÉSZMUNKAIDŐ ~"}},
      {"part time with 20 weekly hours",
       [](Employee& e) {
         e.work_time_type = "Részmunkaidő";
         e.weekly_hours = 20.0;
       },
       {}},
      {"part time with 0 weekly hours",
       [](Employee& e) {
         e.work_time_type = "Részmunkaidő";
         // Zero hours is a value that was given; only an absent one triggers the rule, so testing
         // weekly_hours for truth instead of presence would break this case.
         e.weekly_hours = 0.0;
       },
       {}},
      {"full time without weekly hours", [](Employee& e) { e.work_time_type = "Teljes munkaidő"; }, {}},
      {"leader without dates",
       [](Employee& e) { e.is_leader = true; },
       {"leader_without_assignment_dates leader_start_date ~ ~"}},
      {"leader with an end date only",
       [](Employee& e) {
         // Any one assignment date is enough. The finding is raised only when none is given, and
         // then names leader_start_date.
         e.is_leader = true;
         e.leader_end_date = Date{2027, 7, 31};
       },
       {}},
      {"deputy without dates",
       [](Employee& e) { e.is_deputy_leader = true; },
       {"deputy_without_assignment_dates deputy_start_date ~ ~"}},
      {"deputy with an expiry date only",
       [](Employee& e) {
         // For deputies, the expiry date on its own also counts as an assignment date.
         e.is_deputy_leader = true;
         e.deputy_expiry_date = Date{2027, 7, 31};
       },
       {}},
      {"no job category",
       [](Employee& e) { e.job_category.reset(); },
       {"missing_job_category job_category ~ ~"}},
      {"no classification category",
       [](Employee& e) { e.classification_category.reset(); },
       {"missing_classification_category classification_category ~ ~"}},
      {"no qualification level",
       [](Employee& e) { e.qualification_level = ""; },
       {"missing_qualification_level qualification_level ~ ~"}},
      {"44 in the employment expiry column",
       [](Employee& e) {
         // The second header holds a valid dotted date, so the single expected finding shows that
         // each column is judged on its own.
         e.raw_data_json = R"({"Jogviszony lejárata":"44","Jogviszony kezdete":"2010.09.01"})";
       },
       {"suspicious_date_value employment_expiry_date 44 ~"}},
      {"suspicious dates in field order",
       [](Employee& e) {
         // The JSON lists the two headers in the opposite order to the expected findings, which
         // shows that findings follow the rule's own field order and not the order of the stored
         // row.
         e.raw_data_json =
             R"({"Jogviszony megszüntetése a KIR rendszerben":"x","Vezetői megbízás kezdődátuma":"40"})";
       },
       {"suspicious_date_value leader_start_date 40 ~", "suspicious_date_value kir_ended_at x ~"}},
  };
  RegistryDatabase db;
  Session session = db.session();
  for (const EmployeeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for the same reason as with students: clean employees share an education id and would
    // be reported as duplicates of earlier cases.
    session.delete_where(Query(require_table("employees")));
    Employee employee = clean_employee();
    c.change(employee);
    const std::int64_t id = insert_person(session, employee);
    generate_employee_issues(session, Commit::no);
    EXPECT_THAT(described(findings_of(session, "employee", id)), ElementsAreArray(c.expected));
  }
}

TEST(EmployeeQualityRules, DuplicateComesAfterTheMissingFieldRules) {
  RegistryDatabase db;
  Session session = db.session();
  // Breaks one missing-field rule and also shares its education id with the clean employee
  // inserted below, so a single person gets both kinds of finding.
  Employee e = clean_employee();
  e.job_title.reset();
  const std::int64_t first = insert_person(session, e);
  // Exists only to make the identifier 72345678901 occur twice; its own findings are not examined.
  insert_person(session, clean_employee());
  generate_employee_issues(session, Commit::no);
  EXPECT_THAT(
      described(findings_of(session, "employee", first)),
      ElementsAre("missing_job_title job_title ~ ~", "duplicate_education_id education_id ~ 72345678901"));
}

TEST(SuspiciousRawDate, TableOfRawValues) {
  // A raw cell text, or none at all, and whether it should be reported as a suspicious date.
  struct Case {
    std::optional<std::string> raw;
    bool suspicious;
  };
  // Blank cells and missing markers pass, as do dotted dates with the year or the day first and
  // dashed dates with an optional time after a space. The same date and time joined by "T" is
  // reported, so the accepted forms are narrower than ISO 8601. The month is checked too:
  // 2024.13.01 has the right shape but fails.
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {"", false},
      {"   ", false},
      {"-", false},
      {"nincs", false},
      {"N.A.", false},
      {"None", false},
      {"40", true},
      {" 44 ", true},
      {"2024.09.01", false},
      {"2024.09.01.", false},
      {"2024. 09. 01.", false},
      {"01.09.2024", false},
      {"2024-09-01", false},
      {"2024-09-01 08:30:00", false},
      {"2024-09-01 08:30:00.250000", false},
      {"2024-09-01T08:30:00", true},
      {"2024.13.01", true},
      {"45123", true},
      {"holnap", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw.value_or("<none>"));
    EXPECT_EQ(is_suspicious_raw_date(c.raw), c.suspicious);
  }
}

TEST(RawDateValue, ReadsTheCellUnderTheExactRegistryHeaderAsText) {
  // Each header holds a different JSON type, so the checks below show how each one turns into
  // text.
  const std::string row =
      R"({"Születési dátum":45123,"Jogviszony kezdete":44.5,"Jogviszony megszűnése":true,"Igénybevétel vége":""})";
  EXPECT_EQ(raw_date_value(row, "birth_date"), "45123");
  EXPECT_EQ(raw_date_value(row, "relationship_start_date"), "44.5");
  // A JSON true is written with a capital T, the same form read_row_members gives.
  EXPECT_EQ(raw_date_value(row, "relationship_end_date"), "True");
  // An empty cell and an absent header both give no value, so callers cannot tell them apart.
  EXPECT_EQ(raw_date_value(row, "service_end_date"), std::nullopt);
  EXPECT_EQ(raw_date_value(row, "kir_ended_at"), std::nullopt);
  // Valid JSON that is not an object has no headers to look up, and text that is not JSON is
  // treated the same way instead of throwing.
  EXPECT_EQ(raw_date_value("[1]", "birth_date"), std::nullopt);
  EXPECT_EQ(raw_date_value("not json", "birth_date"), std::nullopt);
}

// Fetches the finding a test expects to be alone. EXPECT is used because ASSERT can't be used in a
// function that returns a value, so a wrong count is recorded and the test goes on: with no
// findings the caller gets a default one, and with several it gets the first.
DataQualityIssue only_finding(Session& session, std::string_view entity_type, std::int64_t id) {
  const auto findings = findings_of(session, entity_type, id);
  EXPECT_EQ(findings.size(), 1u);
  return findings.empty() ? DataQualityIssue{} : findings.front();
}

// A decision belongs to the evidence of a finding, not to its row: each regeneration recreates the
// findings and hands back the status where the evidence is unchanged.
TEST(QualityRuleRegeneration, ANotErrorMarkSurvivesWhileTheEvidenceStaysAndIsLostWhenItChanges) {
  RegistryDatabase db;
  Session session = db.session();
  Student s = clean_student();
  // Forty is outside the age band and the rest is clean, so unusual_age is the only finding, with
  // 40 as its evidence.
  s.age = 40;
  const std::int64_t id = insert_person(session, s);
  generate_student_issues(session, Commit::no);
  set_finding_status(session, only_finding(session, "student", id).id, "Nem hiba", std::nullopt, std::nullopt,
                     Commit::no);

  generate_student_issues(session, Commit::no);
  // The finding is looked up again instead of reusing an earlier id, since regeneration recreates
  // the rows.
  EXPECT_EQ(only_finding(session, "student", id).status, "Nem hiba");

  // Age 41 breaks the same rule on the same field, but the normalized value goes from 40 to 41.
  // The old decision no longer fits, and the status returns to "Hiba".
  session.update_row(require_table("students"), id, {{"age", std::int64_t{41}}});
  generate_student_issues(session, Commit::no);
  EXPECT_EQ(only_finding(session, "student", id).status, "Hiba");
}

TEST(QualityRuleRegeneration, DuplicatedStoredDecisionsAreHandedOutOldestFirstAndOnceEach) {
  RegistryDatabase db;
  Session session = db.session();
  // Two students sharing an identifier: their duplicate findings share one fingerprint.
  const std::int64_t first = insert_person(session, clean_student());
  const std::int64_t second = insert_person(session, clean_student());
  generate_student_issues(session, Commit::no);
  const auto older = only_finding(session, "student", first);
  const auto newer = only_finding(session, "student", second);
  // The rest of the test relies on the first student's finding having the lower id, since age
  // decides which decision is handed out first.
  ASSERT_LT(older.id, newer.id);

  // The newer one is marked: the first recreated finding takes the older decision ("Hiba").
  set_finding_status(session, newer.id, "Nem hiba", std::nullopt, std::nullopt, Commit::no);
  // Stored decisions are now "Hiba" (older) and "Nem hiba" (newer). Handing them out newest first
  // would swap the two statuses checked below.
  generate_student_issues(session, Commit::no);
  EXPECT_EQ(only_finding(session, "student", first).status, "Hiba");
  EXPECT_EQ(only_finding(session, "student", second).status, "Nem hiba");

  // A third student with that identifier: its finding finds no decision left.
  const std::int64_t third = insert_person(session, clean_student());
  // Swaps the decisions so that the older one is now "Nem hiba". If a used decision could be given
  // out again from the start, the third student would receive "Nem hiba" instead of the default
  // "Hiba".
  set_finding_status(session, only_finding(session, "student", first).id, "Nem hiba", std::nullopt,
                     std::nullopt, Commit::no);
  set_finding_status(session, only_finding(session, "student", second).id, "Hiba", std::nullopt, std::nullopt,
                     Commit::no);
  generate_student_issues(session, Commit::no);
  EXPECT_EQ(only_finding(session, "student", first).status, "Nem hiba");
  EXPECT_EQ(only_finding(session, "student", second).status, "Hiba");
  EXPECT_EQ(only_finding(session, "student", third).status, "Hiba");
}

TEST(ClearIssues, DeletesEveryFindingOfTheTypeInTheYearAndNothingElse) {
  RegistryDatabase db;
  {
    // The finding in the other year is committed and its session closed before the main one opens,
    // so it is there to be deleted by mistake if the year were ignored.
    Session other = db.session(db.other_year());
    add_finding(other, "student", 1, "missing_gender", "Kritikus", "gender");
    other.commit();
  }
  Session session = db.session();
  add_finding(session, "student", 1, "missing_gender", "Kritikus", "gender");
  // A cross-source key under the student type: deletion goes by entity type, not by which rule
  // wrote the finding.
  add_finding(session, "student", 1, "field_conflict_gender", "Gyanús adat", "gender");
  add_finding(session, "employee", 2, "missing_job_title", "Kritikus", "job_title");
  // This row and the employee one above belong to other entity types and must survive.
  add_finding(session, "source_record", 3, "guardian_contact_missing", "Figyelmeztetés");
  session.commit();

  // No commit flag is passed, yet the committed counts below must already show the deletion.
  clear_issues(session, "student");
  EXPECT_EQ(db.committed_count("SELECT count(*) FROM data_quality_issues WHERE entity_type = 'student' AND "
                               "school_year_workspace_id = " +
                               std::to_string(db.year())),
            0);
  EXPECT_EQ(db.committed_count("SELECT count(*) FROM data_quality_issues WHERE school_year_workspace_id = " +
                               std::to_string(db.other_year())),
            1);
  // Counts over both years: the employee and the source_record finding make two.
  EXPECT_EQ(db.committed_count("SELECT count(*) FROM data_quality_issues WHERE entity_type <> 'student'"), 2);
}

TEST(QualityRuleRegeneration, StudentRulesDropTheCrossSourceStudentFindingsToo) {
  RegistryDatabase db;
  Session session = db.session();
  const std::int64_t id = insert_person(session, clean_student());
  // The student is clean, so nothing the rules write could explain a finding that remains. Because
  // this one is wiped too, running the student rules after a reconciliation removes its student
  // findings.
  add_finding(session, "student", id, "field_conflict_gender", "Gyanús adat", "gender");
  generate_student_issues(session, Commit::no);
  EXPECT_THAT(findings_of(session, "student", id), IsEmpty());
}

TEST(RegenerateAllIssues, RecomputesBothKindsKeepsDecisionsAndCommits) {
  RegistryDatabase db;
  Session session = db.session();
  Student s = clean_student();
  s.gender.reset();
  const std::int64_t student = insert_person(session, s);
  Employee e = clean_employee();
  e.job_title.reset();
  const std::int64_t employee = insert_person(session, e);
  // Only the student rules run beforehand, so the employee finding counted at the end can come
  // only from regenerate_all_issues.
  generate_student_issues(session, Commit::no);
  set_finding_status(session, only_finding(session, "student", student).id, "Nem hiba", std::nullopt,
                     std::nullopt, Commit::no);
  session.commit();

  // Nothing commits after this call, so the counts also show that it commits its own work.
  regenerate_all_issues(session);
  EXPECT_EQ(db.committed_count("SELECT count(*) FROM data_quality_issues WHERE entity_type = 'student' AND "
                               "check_key = 'missing_gender' AND status = 'Nem hiba'"),
            1);
  EXPECT_EQ(db.committed_count("SELECT count(*) FROM data_quality_issues WHERE entity_type = 'employee' AND "
                               "check_key = 'missing_job_title' AND entity_id = " +
                               std::to_string(employee)),
            1);
}

TEST(QualityRuleRegeneration, CommitFlagDecidesWhetherTheFindingsAreCommitted) {
  RegistryDatabase db;
  Session session = db.session();
  Student s = clean_student();
  s.gender.reset();
  insert_person(session, s);
  // The finding is written but left in the open transaction, so the committed count stays at zero.
  generate_student_issues(session, Commit::no);
  EXPECT_EQ(db.committed_count("SELECT count(*) FROM data_quality_issues"), 0);
  // The default for the flag is to commit. The count is then one and not two, because this run
  // replaces the finding of the run before.
  generate_student_issues(session);
  EXPECT_EQ(db.committed_count("SELECT count(*) FROM data_quality_issues"), 1);
}

}  // namespace
}  // namespace dorvas
