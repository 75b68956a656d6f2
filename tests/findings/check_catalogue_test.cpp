/*
 * Pins the finding catalogue's fixed rule tables and the way a rule key is turned into the texts
 * and severity shown to the user. The first tests walk the tables themselves for size, order,
 * unique keys and filled texts. The later ones go through finding_copy_for_values, which answers
 * in one of three ways: a fixed entry, a text built around a field's label for the field conflict
 * keys, or a generic entry for an unknown key. The expected texts are written out here, so a
 * change of wording in the catalogue must be made in both places.
 */
#include "app/findings/check_catalogue.h"

#include <gtest/gtest.h>

#include "app/core/config.h"

#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace dorvas {

// Readable failure output for whole-entry comparisons.
void PrintTo(const FindingCopy& copy, std::ostream* os) {
  *os << "{title: " << copy.title << ", found: " << copy.found << ", why: " << copy.why
      << ", action: " << copy.action << ", severity: " << copy.severity << "}";
}

namespace {

// Holds views only, so it relies on the text behind SEVERITIES staying alive for the whole run.
const std::set<std::string_view> kSeverities(SEVERITIES.begin(), SEVERITIES.end());

// The span refers to the catalogue's own table and copies nothing. The expected size is written by
// hand, so adding or removing a rule fails the test until the number here is changed too.
struct Table {
  std::string_view name;
  std::span<const CheckRule> rules;
  std::size_t expected_size;
};

std::vector<Table> all_tables() {
  return {{"STUDENT_RULES", STUDENT_RULES, 12},
          {"EMPLOYEE_RULES", EMPLOYEE_RULES, 14},
          {"CROSS_SOURCE_RULES", CROSS_SOURCE_RULES, 7},
          {"TIMETABLE_RULES", TIMETABLE_RULES, 3}};
}

// The trace lines add the table's name and the rule's key to a failure message, as the checks
// inside the loops are the same for every rule.
TEST(CheckCatalogue, EveryTableHasItsEntriesWithUniqueKeysAndKnownSeverities) {
  std::size_t total = 0;
  for (const Table& table : all_tables()) {
    SCOPED_TRACE(table.name);
    EXPECT_EQ(table.rules.size(), table.expected_size);
    // A fresh set for each table: keys must be unique within one table only. missing_education_id,
    // for example, stands in both the student and the employee table, and the entity type decides
    // between them.
    std::set<std::string_view> keys;
    for (const CheckRule& rule : table.rules) {
      SCOPED_TRACE(rule.check_key);
      EXPECT_TRUE(keys.insert(rule.check_key).second) << "duplicate key";
      EXPECT_TRUE(kSeverities.contains(rule.severity)) << rule.severity;
      EXPECT_FALSE(rule.title.empty());
      EXPECT_FALSE(rule.found.empty());
      EXPECT_FALSE(rule.why.empty());
      EXPECT_FALSE(rule.action.empty());
      // Keys with this prefix belong to the family whose texts are built from a field name, so a
      // fixed entry must not take one.
      EXPECT_FALSE(rule.check_key.starts_with(FIELD_CONFLICT_PREFIX));
    }
    total += table.rules.size();
  }
  // 12 + 14 + 7 + 3 = 36, the sum of the four expected sizes.
  EXPECT_EQ(total, 36u);
}

// Keys are compared position by position, so reordering a table fails here as well as renaming,
// adding or dropping a rule.
TEST(CheckCatalogue, RuleKeysOfTheQualityRulesAndReconciliationAreAllPresent) {
  struct Case {
    std::span<const CheckRule> table;
    std::vector<std::string_view> keys;
  };
  const std::vector<Case> cases = {
      {STUDENT_RULES,
       {"missing_education_id", "duplicate_education_id", "missing_full_name", "missing_birth_date",
        "missing_gender", "active_relationship_with_end_date", "ended_relationship_without_end_date",
        "missing_service_type", "missing_administrative_site", "suspicious_date_value", "unusual_age",
        "unknown_service_type"}},
      {EMPLOYEE_RULES,
       {"missing_education_id", "duplicate_education_id", "missing_full_name", "missing_birth_date",
        "missing_employment_status", "missing_job_title", "fixed_term_without_expiry_date",
        "part_time_without_weekly_hours", "leader_without_assignment_dates",
        "deputy_without_assignment_dates", "missing_job_category", "missing_classification_category",
        "missing_qualification_level", "suspicious_date_value"}},
      {CROSS_SOURCE_RULES,
       {"student_missing_from_kreta", "student_missing_from_kirstat",
        "kreta_students_student_missing_from_kir", "kirstat_full_student_missing_from_kir",
        "guardian_contacts_student_missing_from_kir", "guardian_contact_missing_details",
        "kreta_employee_missing_from_kir"}},
      {TIMETABLE_RULES,
       {"timetable_unresolved_schedule_target", "timetable_conflict_missing_schedule_target",
        "timetable_conflict_non_exportable_schedule_target"}},
  };
  for (const Case& c : cases) {
    // Must stop the test, not just report: the loop below indexes the table by the length of the
    // key list, and a shorter table would be read past its end.
    ASSERT_EQ(c.table.size(), c.keys.size());
    for (std::size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(c.table[i].check_key, c.keys[i]) << i;
  }
}

// The same key can lead to different texts: missing_education_id gives the student's title for a
// student, the employee's for an employee, and the generic entry for a source record, which has no
// person table.
TEST(CheckCatalogue, LookupRoutesByEntityTypeAndTable) {
  struct Case {
    std::string_view entity_type;
    std::string_view check_key;
    std::string_view title;
    std::string_view severity;
  };
  const std::vector<Case> cases = {
      {"student", "missing_education_id", "Hiányzik a tanuló oktatási azonosítója", "Kritikus"},
      {"employee", "missing_education_id", "Hiányzik az alkalmazott oktatási azonosítója", "Kritikus"},
      {"student", "unusual_age", "A tanuló életkora szokatlan az intézménytípushoz képest", "Gyanús adat"},
      {"employee", "part_time_without_weekly_hours", "A részmunkaidős jogviszonynál hiányzik a heti óraszám",
       "Figyelmeztetés"},
      // The cross-source and timetable tables serve every entity type.
      {"source_record", "kreta_students_student_missing_from_kir",
       "A KRÉTA tanulói listájában szereplő tanuló nem található a KIR-ben", "Figyelmeztetés"},
      {"student", "guardian_contact_missing_details", "A gondviselő telefonszáma és e-mail-címe is hiányzik",
       "Figyelmeztetés"},
      {"timetable", "timetable_unresolved_schedule_target",
       "Az importált órarendi cél nem található a KRÉTA törzsadatai között", "Kritikus"},
      {"student", "timetable_conflict_missing_schedule_target", "Az órakártyához nincs órarendi cél rendelve",
       "Kritikus"},
      // The person tables serve only their own entity type.
      {"source_record", "missing_education_id", "Ellenőrzendő adat", "Figyelmeztetés"},
      {"employee", "unusual_age", "Ellenőrzendő adat", "Figyelmeztetés"},
      {"student", "missing_job_title", "Ellenőrzendő adat", "Figyelmeztetés"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entity_type) + "/" + std::string(c.check_key));
    // No severity is handed over, so the rows that fall through to the generic entry get its
    // default, "Figyelmeztetés".
    const FindingCopy copy = finding_copy_for_values(c.entity_type, c.check_key);
    EXPECT_EQ(copy.title, c.title);
    EXPECT_EQ(copy.severity, c.severity);
  }
}

TEST(CheckCatalogue, FixedEntryKeepsItsOwnSeverityWhateverTheCallerHandsOver) {
  // The empty third argument is the field name, passed only to reach the severity after it.
  // "Kritikus" is ignored because the rule has a severity of its own.
  const FindingCopy copy = finding_copy_for_values("student", "unusual_age", std::nullopt, "Kritikus");
  EXPECT_EQ(copy.severity, "Gyanús adat");
}

TEST(CheckCatalogue, FixedEntryCarriesAllFourTextsExactly) {
  const FindingCopy copy = finding_copy_for_values("student", "unusual_age");
  // Neighbouring literals are joined into one string, so the space before each closing quote is
  // part of the expected text.
  EXPECT_EQ(copy.found,
            "A születési dátum alapján számított életkor kívül esik az ennél az intézménytípusnál általában "
            "várható tartományon.");
  EXPECT_EQ(copy.why,
            "Ez lehet hibás születési dátum vagy intézménytípus, de különleges esetben az adat helyes "
            "is lehet.");
  // The Hungarian quotation marks are part of the text.
  EXPECT_EQ(copy.action,
            "Ellenőrizd a születési dátumot és az intézménytípust. Ha mindkettő helyes, jelöld a találatot "
            "\u201eNem hiba\u201d állapotúként.");
}

TEST(CheckCatalogue, UnknownRuleGivesTheGenericEntryWithTheHandedOverSeverity) {
  struct Case {
    std::optional<std::string_view> severity;
    std::string_view expected;
  };
  // A severity that is given passes through unchanged, while an empty string counts as none and
  // ends in the same default as a missing one.
  const std::vector<Case> cases = {{"Kritikus", "Kritikus"},
                                   {"Információ", "Információ"},
                                   {"", "Figyelmeztetés"},
                                   {std::nullopt, "Figyelmeztetés"}};
  for (const Case& c : cases) {
    const FindingCopy copy = finding_copy_for_values("timetable", "no_such_rule", std::nullopt, c.severity);
    EXPECT_EQ(copy.severity, c.expected);
    EXPECT_EQ(copy.title, "Ellenőrzendő adat");
    EXPECT_EQ(copy.found,
              "A jelenleg betöltött adatok alapján olyan eltérés található, amelyet érdemes áttekinteni.");
    EXPECT_EQ(copy.why, "Az eltérés oka a rendelkezésre álló adatokból nem állapítható meg egyértelműen.");
    EXPECT_EQ(copy.action,
              "Ellenőrizd az érintett adatot a megjelölt forrásban. Ha az adat helyes, jelöld a találatot "
              "\u201eNem hiba\u201d állapotúként.");
  }
}

TEST(CheckCatalogue, FieldConflictFamilyUsesTheLowerCasedRegistryHeader) {
  struct Case {
    std::string_view entity_type;
    std::string_view check_key;
    std::optional<std::string_view> field_name;
    std::string_view label;
  };
  // The label comes from the given field name or, without one, from what follows the prefix in the
  // key. For field_conflict_some_new_field that is some_new_field, which has no registry header,
  // so its underscores become spaces: "some new field". When nothing follows the prefix, the label
  // is "érintett adat".
  const std::vector<Case> cases = {
      {"student", "field_conflict_mother_name", std::nullopt, "anyja neve"},
      {"student", "field_conflict_gender", std::nullopt, "nem"},
      // A given field name wins over the rule id's rest; an empty one does not.
      {"student", "field_conflict_gender", "birth_date", "születési dátum"},
      {"student", "field_conflict_gender", "", "nem"},
      // Any entity type; a field without a registry header is spelt out from its name.
      {"employee", "field_conflict_some_new_field", std::nullopt, "some new field"},
      {"source_record", "field_conflict_", std::nullopt, "érintett adat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check_key);
    // "Kritikus" is handed over in each row to show that the family keeps "Gyanús adat"
    // regardless.
    const FindingCopy copy = finding_copy_for_values(c.entity_type, c.check_key, c.field_name, "Kritikus");
    EXPECT_EQ(copy.severity, "Gyanús adat");
    EXPECT_EQ(copy.title, "Eltérő " + std::string(c.label) + " szerepel a KIR és a KRÉTA adataiban");
  }
}

TEST(CheckCatalogue, FieldConflictFamilyTextsForMotherName) {
  const FindingCopy copy = finding_copy_for_values("student", "field_conflict_mother_name");
  // The values are given by position: title, found, why, action, severity. The label appears in
  // the title, found and action; the why text is the same for any field.
  EXPECT_EQ(
      copy,
      (FindingCopy{
          "Eltérő anyja neve szerepel a KIR és a KRÉTA adataiban",
          "A jelenleg betöltött KIR tanulói export és legalább egy kapcsolódó KRÉTA export eltérő anyja "
          "neve adatot tartalmaz ugyanahhoz a tanulóhoz.",
          "Lehetséges, hogy az egyik export régebbi, az értékek eltérő formában szerepelnek, vagy a két "
          "rendszer nyilvántartása valóban nincs összhangban.",
          "Hasonlítsd össze a(z) anyja neve értékét a KIR-ben és a KRÉTA-ban. Tölts le friss exportokat; "
          "valódi eltérés esetén javítsd a hibás forrásrendszert, majd importáld újra az exportot.",
          "Gyanús adat"}));
}

TEST(CheckCatalogue, FieldConflictLabelLowerCasesFullUnicode) {
  // The accented capitals lie outside ASCII, so lower-casing byte by byte would leave Á, Í, Ű and
  // Ő as they are. The underscore becomes a space as in the keys above.
  EXPECT_EQ(field_conflict_label("ÁRVÍZTŰRŐ_TÜKÖRFÚRÓGÉP"), "árvíztűrő tükörfúrógép");
  EXPECT_EQ(field_conflict_label(""), "érintett adat");
}

TEST(SeverityRank, RanksTheFourSeveritiesThenEverythingElse) {
  EXPECT_LT(severity_rank("Kritikus"), severity_rank("Figyelmeztetés"));
  EXPECT_LT(severity_rank("Figyelmeztetés"), severity_rank("Gyanús adat"));
  EXPECT_LT(severity_rank("Gyanús adat"), severity_rank("Információ"));
  // 99 is the shared rank of whatever is not a known severity. The lower-case "kritikus" shows
  // that the match is exact, including case.
  for (std::string_view other : {"", "kritikus", "Hiba"}) EXPECT_EQ(severity_rank(other), 99) << other;
  // Each known severity must stay below 99, or it could no longer be told from an unknown one by
  // rank.
  for (std::string_view severity : SEVERITIES) EXPECT_LT(severity_rank(severity), 99) << severity;
}

}  // namespace
}  // namespace dorvas
